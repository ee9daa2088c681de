// The reference host's side of the plug-in boundary: the seven services the
// library imports (KSV_*, defined in host_services.cpp and exported from the
// hcrhost executable, so that the loader binds the library's references to
// them when it is dlopen'd), and the state they answer from.
//
// What the services mean here (the library leaves it to the host):
//   Units. Every pressure unit of the table (units.h) has an index. The
//   reactor block hands on host argument 14, which is the host's unit
//   context: it names the internal pressure unit of the block's variables.
//     KSV_EUCINDEX(unit)  the index of the named unit;
//     KSV_EUCDEF(unit)    the index of the internal unit of the quantity the
//                         named unit measures, and its name into the
//                         16-character buffer;
//     KSV_EUCCONV(index, 0, 1, first, second)
//                         the unit's conversion to the reference unit (Pa):
//                         value_Pa = first * value + second, so first is the
//                         size of the unit in Pa and second 0 (no pressure
//                         unit here has an offset). The integers select this
//                         conversion (0: from the unit, 1: to the reference);
//                         any other pair answers NaN.
//   The block's A1 (kg/cm2 in Pa) over A2 (the internal unit in Pa) is then
//   U = 1 / (A2 / A1), the number of internal units in one kg/cm2, and PR / U
//   is the pressure in kg/cm2 as the block needs. An unknown unit text or
//   unit context gives index 0, and index 0 converts to NaN, so that a wrong
//   call shows up in the results instead of passing silently.
//   KSV_DLN     std::log of the value (-inf for 0, NaN for negative values).
//   KSV_INT     the integer setting ("SPAR"); 0 for an unknown key.
//   KSV_CHAR    the text setting ("MDIR"; "MDL" is the name of the user model
//               the host is calling), blank-padded or cut to 80.
//   KSV_MODLINIT the registration service. A model's record is known by the
//               address of its third word, which both of its registration
//               calls hand over. The first initial call (IFLAG 1) of a record
//               registers the model under the name it hands over (its MDLNAM)
//               and keeps that name; later initial calls count as repeated
//               initialisation of a registered model. The service writes
//               nothing into the record and never rewrites IFLAG.
//   Texts. A text length the plug-in hands a service is believed from 0 to
//   hostkit::max_text_length (hostkit/texts.h); for any other the service
//   reads none of the text and writes nothing into the area, answers as for
//   an empty text, and the host reports the misuse: first to the misuse stop
//   the host installed, which may end the process (the call guard's, inside
//   a watched call, ends it with one message naming the call and the exit
//   status the front end chose, hcrhost's 5: plugin_call.h, set_fault_exit);
//   otherwise (the conformance checks, a host without one) it says so on
//   stderr, and the call's record keeps the length as given.
#pragma once

#include <hcrkin/hcrkin.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conformance/host_probe.h"
#include "hostkit/service_call.h"

namespace hcrhost {

// The records and registration calls as the conformance checks take them
// (HostProbe). (Until host_probe.h names the host kit's own types, these are
// its copies of them, converted member by member.)
using hcrkin::conformance::RegistrationCall;
using hcrkin::conformance::ServiceCall;

// Host argument 14 of the reactor block: the unit set of its variables.
struct UnitContext {
  std::int64_t pressure_unit;  // index of the internal pressure unit
};
// Host arguments 12 and 13: which flowsheet block and stream call, for the
// service log.
struct BlockTag {
  std::string name;
};

// One user model as the registration service knows it.
struct Registration {
  std::string model;                     // the export the host called when it registered
  std::string name;                      // the name handed over at registration, blanks trimmed
  const void* key = nullptr;             // address of word 3 of the model's record
  const void* ninit = nullptr;           // address of word 1 of its initial calls
  std::int64_t initialise_requests = 0;  // NINIT as last handed over
  std::int64_t calls = 0;                // per-call registration calls
};

class Host {
 public:
  static Host& instance();

  // Units.
  void set_internal_pressure_unit(std::int64_t index);
  std::int64_t internal_pressure_unit() const { return units_.pressure_unit; }
  // Internal pressure units in one kg/cm2: the U the block should form.
  double pressure_ratio() const;
  // Host arguments 12, 13 and 14 for a reactor block call.
  void* host_argument(int position);

  // Settings.
  void set_int_setting(const std::string& key, std::int64_t value);
  void set_char_setting(const std::string& key, const std::string& value);
  void set_model_name(const std::string& model, const std::string& name);

  // Calls a user model as the host does (sets the model whose "MDL" name the
  // settings service answers) and returns IFLAG as the model left it. A
  // refused initialise request (IFLAG -1) is recorded in events().
  std::int64_t call_user_model(const std::string& model, hcrkin_user_model_fn* fn, const double* xm,
                               double* fm, std::int64_t iflag);
  const std::vector<Registration>& registrations() const { return registrations_; }
  const Registration* registration(const std::string& model) const;
  // Forgets the user models whose records lie in [begin, end): the copy of
  // the library that held them is being unloaded, and a library mapped there
  // later is another one. The events stay.
  void forget_registrations(const void* begin, const void* end);
  // Registrations, repeated initialisations and refusals, as sentences.
  const std::vector<std::string>& events() const { return events_; }

  // The service log: recorded while recording is on; echoed to stderr, one
  // line per call with its arguments and results, while echo is on.
  void set_recording(bool on) { recording_ = on; }
  void set_echo(bool on) { echo_ = on; }
  // Whether a service call's record or text is read by anyone.
  bool logging() const { return echo_ || recording_; }
  void clear_log() { log_.clear(); }
  const std::vector<ServiceCall>& log() const { return log_; }
  void set_registration_script(std::function<void(const RegistrationCall&)> script);

  // Used by the services.
  void record(const hcrkin::hostkit::ServiceCall& call, const std::string& echo_text);
  bool known_unit_context(const void* host14) const { return host14 == &units_; }
  std::int64_t int_setting(const std::string& key) const;
  std::string char_setting(const std::string& key) const;
  void registration_call(const hcrkin::hostkit::RegistrationCall& call);
  std::string describe_address(const void* address) const;
  // A text length the plug-in handed a service that the host does not
  // believe, as a sentence: reported as above; misuses() lists each one
  // once, in the order they were first reported.
  void service_misused(const std::string& misuse);
  const std::vector<std::string>& misuses() const { return misuses_; }
  // Called first with each misuse; may end the process. nullptr: none.
  using MisuseStop = void (*)(const std::string& misuse);
  void set_misuse_stop(MisuseStop stop) { misuse_stop_ = stop; }

 private:
  Host();
  UnitContext units_{};
  BlockTag block_{"R1 bed 1"};
  BlockTag stream_{"reactor stream"};
  std::map<std::string, std::int64_t> int_settings_;
  std::map<std::string, std::string> char_settings_;
  std::map<std::string, std::string> model_names_;
  std::string current_model_;
  std::vector<Registration> registrations_;
  std::vector<std::string> events_;
  std::vector<std::string> misuses_;
  MisuseStop misuse_stop_ = nullptr;
  std::function<void(const RegistrationCall&)> script_;
  std::vector<ServiceCall> log_;
  bool recording_ = false;
  bool echo_ = false;
};

}  // namespace hcrhost
