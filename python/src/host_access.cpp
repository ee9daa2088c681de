// Compiled into the extension module together with the services themselves
// (hcrhost's host_services.cpp, unchanged, from hcrhost_objects), so that
// both share one Host. Every function that reads or writes the Host's state takes the state
// lock itself; the extension module takes it only around calls of the
// equation callbacks.
#include "host_access.h"

#include <dlfcn.h>

#include "hostlib/host_services.h"
#include "hostlib/units.h"

namespace hcrkin::python::host {

namespace {

std::shared_mutex& state_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Whether the service log records. StateLock reads it to choose its kind of
// lock before any service runs, so it is kept here beside the Host's own.
bool& recording_flag() {
  static bool on = false;
  return on;
}

hcrhost::Host& state() { return hcrhost::Host::instance(); }

// Any address inside this library, for dladdr.
const char anchor = 0;

}  // namespace

std::string services_library_path() {
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::string make_services_global() {
  const std::string path = services_library_path();
  if (path.empty()) return "the extension module cannot find its own path (dladdr failed)";
  // The handle is deliberately kept: the module stays loaded for the life
  // of the process anyway.
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    const char* why = dlerror();
    return "cannot make " + path + " global: " + (why != nullptr ? why : "unknown error");
  }
  return {};
}

std::vector<PressureUnit> pressure_units() {
  std::vector<PressureUnit> units;
  for (const auto& u : hcrhost::kPressureUnits) units.push_back({std::string(u.name), u.pascals});
  return units;
}

bool set_pressure_unit(const std::string& name) {
  const std::int64_t index = hcrhost::pressure_unit_index(name);
  if (index == 0) return false;
  StateLock lock(StateLock::Use::exclusive);
  state().set_internal_pressure_unit(index);
  return true;
}

std::string pressure_unit() {
  StateLock lock(StateLock::Use::exclusive);
  const hcrhost::PressureUnit* u = hcrhost::pressure_unit(state().internal_pressure_unit());
  return u != nullptr ? std::string(u->name) : std::string();
}

double pressure_ratio() {
  StateLock lock(StateLock::Use::exclusive);
  return state().pressure_ratio();
}

void* argument(int position) { return state().host_argument(position); }

void set_int_setting(const std::string& key, std::int64_t value) {
  StateLock lock(StateLock::Use::exclusive);
  state().set_int_setting(key, value);
}

std::int64_t int_setting(const std::string& key) {
  StateLock lock(StateLock::Use::exclusive);
  return state().int_setting(key);
}

void set_char_setting(const std::string& key, const std::string& value) {
  StateLock lock(StateLock::Use::exclusive);
  state().set_char_setting(key, value);
}

std::string char_setting(const std::string& key) {
  StateLock lock(StateLock::Use::exclusive);
  return state().char_setting(key);
}

std::map<std::string, std::string>& model_names() {
  static std::map<std::string, std::string> names;
  return names;
}

void set_model_name(const std::string& model, const std::string& name) {
  StateLock lock(StateLock::Use::exclusive);
  state().set_model_name(model, name);
  model_names()[model] = name;
}

std::int64_t call_user_model(const std::string& model, hcrkin_user_model_fn* fn, const double* xm,
                             double* fm, std::int64_t iflag) {
  StateLock lock(StateLock::Use::exclusive);
  return state().call_user_model(model, fn, xm, fm, iflag);
}

std::vector<Registration> registrations() {
  StateLock lock(StateLock::Use::exclusive);
  std::vector<Registration> out;
  for (const auto& r : state().registrations()) {
    out.push_back({r.model, r.name, r.initialise_requests, r.calls});
  }
  return out;
}

std::vector<std::string> events() {
  StateLock lock(StateLock::Use::exclusive);
  return state().events();
}

void set_recording(bool on) {
  StateLock lock(StateLock::Use::exclusive);
  recording_flag() = on;
  state().set_recording(on);
}

bool recording() {
  StateLock lock(StateLock::Use::exclusive);
  return recording_flag();
}

void clear_log() {
  StateLock lock(StateLock::Use::exclusive);
  state().clear_log();
}

std::vector<LoggedCall> log() {
  StateLock lock(StateLock::Use::exclusive);
  std::vector<LoggedCall> out;
  for (const auto& c : state().log()) {
    out.push_back({c.service, c.texts, c.lengths, c.integers, c.reals});
  }
  return out;
}

StateLock::StateLock(Use use) {
  if (use == Use::equations) {
    shared_ = std::shared_lock(state_mutex());
    // The flag is written only under the exclusive lock, so it is safe to
    // read under the shared one. A recording log is appended to by every
    // service call: then the call runs alone.
    if (!recording_flag()) return;
    shared_.unlock();
  }
  exclusive_ = std::unique_lock(state_mutex());
}

}  // namespace hcrkin::python::host
