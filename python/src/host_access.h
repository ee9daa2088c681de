// The Python package's side of the host services. A plug-in loaded by the
// package binds its undefined KSV_* references to the seven services in the
// extension module itself (hcrhost's services, linked into it with the rest
// of hcrhost's code), which answer them exactly as hcrhost does: the same
// unit table, settings and registration protocol. This header is what the
// module's bindings know of them: the state the services answer from,
// reached through plain functions, and the lock that keeps calls into that
// state orderly.
//
// The state is process-wide: every plug-in copy loaded by the package talks
// to the same services, as every plug-in in a simulator process talks to
// its one host.
#pragma once

#include <hcrkin/hcrkin.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace hcrkin::python::host {

// Python loads extension modules with RTLD_LOCAL, so the module's symbols
// are not visible to a library dlopen'd later. This reopens the module with
// RTLD_NOLOAD | RTLD_GLOBAL, which makes the symbols it exports (its entry
// point and the seven services, nothing else) global without loading a
// second copy; a plug-in loaded afterwards then finds the seven services by
// name. Returns an empty string on success, else the loader's message.
std::string make_services_global();
// Where the library that provides the services (the extension module) was
// loaded from.
std::string services_library_path();

// Units. The host's variables hold pressure in one internal unit; the
// reactor block asks for "kg/cm2" on every call and is answered from it.
struct PressureUnit {
  std::string name;
  double pascals;  // size of one unit in Pa
};
std::vector<PressureUnit> pressure_units();
// False, and nothing changes, for a unit the table does not have.
bool set_pressure_unit(const std::string& name);
std::string pressure_unit();
// Internal pressure units in one kg/cm2: the U the block forms.
double pressure_ratio();
// Host arguments 12, 13 and 14 of a reactor-block call (nullptr otherwise).
void* argument(int position);

// Settings answered by KSV_INT ("SPAR") and KSV_CHAR ("MDIR", and "MDL",
// the name of the user model the host is calling).
void set_int_setting(const std::string& key, std::int64_t value);
std::int64_t int_setting(const std::string& key);
// An empty value removes the setting.
void set_char_setting(const std::string& key, const std::string& value);
std::string char_setting(const std::string& key);
void set_model_name(const std::string& model, const std::string& name);
// The "MDL" names set so far, by model: the host keeps them with no way to
// read them back. Read and written under the state lock only.
std::map<std::string, std::string>& model_names();

// Calls a user model as the host does: the "MDL" answer names `model`
// during the call, and a refused initialise request is recorded among the
// events. Returns IFLAG as the model left it.
std::int64_t call_user_model(const std::string& model, hcrkin_user_model_fn* fn, const double* xm,
                             double* fm, std::int64_t iflag);

// What the registration service knows.
struct Registration {
  std::string model;  // the export the host called when it registered
  std::string name;   // the name handed over at registration
  std::int64_t initialise_requests = 0;
  std::int64_t calls = 0;
};
std::vector<Registration> registrations();
// Registrations, repeated initialisations and refusals, as hcrhost reports
// them.
std::vector<std::string> events();

// The service log: one entry per service call while recording is on.
struct LoggedCall {
  std::string service;
  std::vector<std::string> texts;
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
};
void set_recording(bool on);
bool recording();
void clear_log();
std::vector<LoggedCall> log();

// Holds the host's state for one call into a plug-in or one change of the
// state. The equation callbacks only read the state (the unit services on
// every reactor-block call, KSV_DLN on the rate's 'J') and may run side by
// side; user models (registration), setting changes and any call while the
// service log records run alone.
class StateLock {
 public:
  enum class Use { equations, exclusive };
  explicit StateLock(Use use);
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  std::shared_lock<std::shared_mutex> shared_;
  std::unique_lock<std::shared_mutex> exclusive_;
};

}  // namespace hcrkin::python::host
