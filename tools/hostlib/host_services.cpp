/*
 * Answers the services a plug-in calls back into while the host runs it: unit lookup and
 * conversion, logarithm, settings and registration. Host::instance() holds the shared state, and
 * the static functions of ReferenceServices use it unless an installed answer source takes the
 * call first. Host::call_user_model notes the current model before entering the plug-in, and the
 * "MDL" setting and new registrations take their model from that note. Settings and the internal
 * pressure unit therefore have to be in place before the call that reads them.
 */
#include "hostlib/host_services.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>

#include "hostkit/services.h"
#include "hostlib/answer_source.h"
#include "hostlib/units.h"

namespace hcrhost {

namespace {

using hcrkin::hostkit::fill_text;

std::string text(const char* chars, std::int64_t len) {
  std::string s(hcrkin::hostkit::text_argument(chars, len));
  // Blanks in place of zero bytes let trimmed remove the padding: "kPa" followed by two zero bytes
  // comes out of it as "kPa".
  for (auto& ch : s) {
    if (ch == '\0') ch = ' ';  // a record's text fields start as zero bytes
  }
  return s;
}

std::string trimmed(const std::string& s) {
  return std::string(hcrkin::hostkit::trim_trailing_blanks(s));
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Seventeen significant digits are enough to read the same finite double back; with sign, point
// and exponent that is about 24 characters, well within the buffer.
std::string number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

}  // namespace

// The services are static functions with no object to work on, so they reach the host's state
// through this one instance, built at first use.
Host& Host::instance() {
  static Host host;
  return host;
}

Host::Host() {
  units_.pressure_unit = pressure_unit_index("kPa");
  int_settings_["SPAR"] = 0;
  char_settings_["MDIR"] = ".";
}

void Host::set_internal_pressure_unit(std::int64_t index) { units_.pressure_unit = index; }

// Internal units per kg/cm2: at 98066.5 Pa to the kg/cm2 and 1000 Pa to the kPa, the default unit
// gives 98.0665. An internal index without a unit gives NaN, while "kg/cm2" has to be in the unit
// table because its entry is read directly.
double Host::pressure_ratio() const {
  const PressureUnit* internal = pressure_unit(units_.pressure_unit);
  const PressureUnit* kgcm2 = pressure_unit(pressure_unit_index("kg/cm2"));
  return internal != nullptr ? kgcm2->pascals / internal->pascals
                             : std::numeric_limits<double>::quiet_NaN();
}

// The positions match host12, host13 and host14 of the conversion service. The addresses
// themselves carry meaning: describe_address recognises a record by comparing with these same
// members.
void* Host::host_argument(int position) {
  switch (position) {
    case 12:
      return &block_;
    case 13:
      return &stream_;
    case 14:
      return &units_;
    default:
      return nullptr;
  }
}

// The key is stored as given but looked up without its trailing blanks, so a key stored with such
// blanks is not found.
void Host::set_int_setting(const std::string& key, std::int64_t value) {
  int_settings_[key] = value;
}

void Host::set_char_setting(const std::string& key, const std::string& value) {
  // Removing the key, rather than storing an empty text, lets "MDL" fall back to the current
  // model's name in char_setting.
  if (value.empty()) {
    char_settings_.erase(key);
  } else {
    char_settings_[key] = value;
  }
}

void Host::set_model_name(const std::string& model, const std::string& name) {
  model_names_[model] = name;
}

// A key that was not set answers 0, which the caller cannot tell from a setting of 0.
std::int64_t Host::int_setting(const std::string& key) const {
  auto it = int_settings_.find(trimmed(key));
  return it != int_settings_.end() ? it->second : 0;
}

std::string Host::char_setting(const std::string& key) const {
  const std::string k = trimmed(key);
  // An explicit setting wins even for "MDL"; then comes the name set for the current model, then
  // the model's own key. Other keys without a setting give an empty text.
  if (auto it = char_settings_.find(k); it != char_settings_.end()) return it->second;
  if (k == "MDL") {
    if (auto it = model_names_.find(current_model_); it != model_names_.end()) return it->second;
    return current_model_;
  }
  return {};
}

std::int64_t Host::call_user_model(const std::string& model, hcrkin_user_model_fn* fn,
                                   const double* xm, double* fm, std::int64_t iflag) {
  // The plug-in may overwrite iflag through its address, so the request is kept to tell a refused
  // initialise request (1 in, -1 out) from a -1 answer to another request.
  const std::int64_t requested = iflag;
  current_model_ = model;
  fn(nullptr, nullptr, xm, fm, &iflag);
  // Cleared so that a registration arriving outside a call is filed under "(unknown export)" and
  // not under the last model called.
  current_model_.clear();
  if (requested == 1 && iflag == -1) {
    const Registration* r = registration(model);
    events_.push_back(model + " refused an initialise request (IFLAG -1): NINIT " +
                      std::to_string(r != nullptr ? r->initialise_requests : 0) +
                      " is past the limit of ten");
  }
  return iflag;
}

// The pointer leads into registrations_ and should not be kept across a new registration or
// forget_registrations.
const Registration* Host::registration(const std::string& model) const {
  for (const auto& r : registrations_) {
    if (r.model == model) return &r;
  }
  return nullptr;
}

// Drops the registrations whose key lies in [begin, end). Left in place, an old key would make a
// later registration at the same address pass for a known one. The addresses are compared as
// integers because C++ does not specify the order of pointers into unrelated objects.
void Host::forget_registrations(const void* begin, const void* end) {
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const auto last = reinterpret_cast<std::uintptr_t>(end);
  std::erase_if(registrations_, [&](const Registration& r) {
    const auto key = reinterpret_cast<std::uintptr_t>(r.key);
    return key >= first && key < last;
  });
}

// While a script is set, registration_call hands it the raw arguments and files nothing itself; an
// empty function brings back the host's own handling.
void Host::set_registration_script(std::function<void(const RegistrationCall&)> script) {
  script_ = std::move(script);
}

void Host::record(const hcrkin::hostkit::ServiceCall& call, const std::string& echo_text) {
  // Echo and log are switched separately. Some services call here without asking whether logging
  // is on, so these two tests have to stay.
  if (echo_) std::fprintf(stderr, "[host] %s\n", echo_text.c_str());
  if (recording_) {
    log_.push_back(
        {call.service, call.addresses, call.texts, call.lengths, call.integers, call.reals});
  }
}

std::string Host::describe_address(const void* address) const {
  std::ostringstream s;
  s << address;
  if (address == &units_) {
    const PressureUnit* u = pressure_unit(units_.pressure_unit);
    s << " (unit context: pressure in " << (u != nullptr ? u->name : "?") << ")";
  } else if (address == &block_) {
    s << " (block " << block_.name << ")";
  } else if (address == &stream_) {
    s << " (" << stream_.name << ")";
  }
  return s.str();
}

void Host::service_misused(const std::string& misuse) {
  // Runs ahead of the test for repeats, so it is told of a misuse each time, while stderr gets a
  // given text once.
  if (misuse_stop_ != nullptr) misuse_stop_(misuse);
  // Said once: a plug-in that misuses a service in one request does so at
  // every call of it.
  for (const auto& known : misuses_) {
    if (known == misuse) return;
  }
  misuses_.push_back(misuse);
  std::fprintf(stderr, "hcrhost: the plug-in misused a host service: %s\n", misuse.c_str());
}

void Host::registration_call(const hcrkin::hostkit::RegistrationCall& call) {
  if (script_) {
    script_({call.word1, call.name, call.word3, call.word4, call.word5, call.iflag, call.name_len});
    return;
  }
  Registration* known = nullptr;
  // The address in word3 identifies a registration, not the name: one name at two addresses makes
  // two entries.
  for (auto& r : registrations_) {
    if (r.key == call.word3) known = &r;
  }
  const std::string name = trimmed(text(call.name, call.name_len));
  // An unknown key registers only with IFLAG 1. A known key makes an initialise request when word1
  // is the very address it first came with, whatever IFLAG says. Other calls are counted for a
  // known key and ignored for an unknown one.
  const bool initial =
      (known == nullptr && *call.iflag == 1) || (known != nullptr && call.word1 == known->ninit);
  if (!initial) {
    if (known != nullptr) ++known->calls;
    return;
  }
  if (known == nullptr) {
    Registration r;
    r.model = current_model_.empty() ? "(unknown export)" : current_model_;
    r.name = name.empty() ? r.model : name;
    r.key = call.word3;
    // The address is kept for the comparison above. The value behind it is copied separately, for
    // the refusal message of call_user_model.
    r.ninit = call.word1;
    r.initialise_requests = *call.word1;
    registrations_.push_back(r);
    events_.push_back(r.model + " registered as '" + r.name + "' (initialise request " +
                      std::to_string(*call.word1) + ")");
    return;
  }
  // Only the count is refreshed: with 1 in word1 at the first request and 2 at the next, it goes
  // from 1 to 2 while model, name and key stay.
  known->initialise_requests = *call.word1;
  events_.push_back(known->model + " initialised again (NINIT " + std::to_string(*call.word1) +
                    "), kept its registration as '" + known->name + "'");
}

namespace {

// A text length the plug-in handed `service` for `argument` that the host
// does not believe (hostkit/texts.h): the service reads none of the text and
// writes nothing into the area, and the host reports it.
void check_length(const char* service, const char* argument, std::int64_t length) {
  // Only reports: once service_misused returns, the service carries on and still gives an answer.
  if (hcrkin::hostkit::text_length_believed(length)) return;
  Host::instance().service_misused(
      std::string(service) + " was handed a " + argument + " length of " + std::to_string(length) +
      ", where the host takes texts of 0 to " + std::to_string(hcrkin::hostkit::max_text_length) +
      " characters (it read and wrote none of that text)");
}

// The seven services, each answered by a source installed in place of the
// host (hcrhost replay) or else by the host itself.
struct ReferenceServices {
  static void eucindex(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
    // An installed source answers alone: no length check, lookup or record of the host takes
    // place. The other services begin the same way.
    if (auto* a = answer_source()) return a->eucindex(unit, index, host14, unit_len);
    check_length("KSV_EUCINDEX", "unit", unit_len);
    Host& h = Host::instance();
    const std::string u = text(unit, unit_len);
    // The record and its text are built only when someone reads them: a bed
    // calls the unit services four times per block call.
    const bool logging = h.logging();
    std::optional<hcrkin::hostkit::ServiceCall> call;
    // Taken before *index is written, so that the record is made from the arguments as the plug-in
    // passed them.
    if (logging) call = hcrkin::hostkit::eucindex_call(unit, index, host14, unit_len);
    *index = h.known_unit_context(host14) ? pressure_unit_index(u) : 0;
    if (!logging) return;
    h.record(*call, "KSV_EUCINDEX unit=" + quoted(u) + " (length " + std::to_string(unit_len) +
                        ") host14=" + h.describe_address(host14) + " -> index " +
                        std::to_string(*index));
  }

  static void eucdef(const char* unit, char* buffer16, int64_t* index, void* host14,
                     int64_t unit_len, int64_t buffer_len) {
    if (auto* a = answer_source()) {
      return a->eucdef(unit, buffer16, index, host14, unit_len, buffer_len);
    }
    check_length("KSV_EUCDEF", "unit", unit_len);
    check_length("KSV_EUCDEF", "buffer", buffer_len);
    Host& h = Host::instance();
    const std::string u = text(unit, unit_len);
    const bool logging = h.logging();
    std::optional<hcrkin::hostkit::ServiceCall> call;
    if (logging) {
      call = hcrkin::hostkit::eucdef_call(unit, buffer16, index, host14, unit_len, buffer_len);
    }
    // Whichever known pressure unit is asked about, the answer is the internal one: "kg/cm2" with
    // kPa as internal unit gives the index of kPa and "kPa" in the buffer. An unknown unit or unit
    // context gives index 0.
    const bool pressure = h.known_unit_context(host14) && pressure_unit_index(u) != 0;
    *index = pressure ? h.internal_pressure_unit() : 0;
    const PressureUnit* internal = pressure_unit(*index);
    const std::string name = internal != nullptr ? std::string(internal->name) : std::string();
    fill_text(buffer16, buffer_len, name);
    if (!logging) return;
    h.record(*call, "KSV_EUCDEF unit=" + quoted(u) + " (lengths " + std::to_string(unit_len) +
                        ", " + std::to_string(buffer_len) +
                        ") host14=" + h.describe_address(host14) + " -> internal unit index " +
                        std::to_string(*index) + " " + quoted(name) + " in the buffer");
  }

  static void eucconv(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                      void* host12, void* host13, void* host14) {
    if (auto* a = answer_source()) {
      return a->eucconv(index, zero, one, first, second, host12, host13, host14);
    }
    Host& h = Host::instance();
    const bool logging = h.logging();
    std::optional<hcrkin::hostkit::ServiceCall> call;
    if (logging) {
      call = hcrkin::hostkit::eucconv_call(index, zero, one, first, second, host12, host13, host14);
    }
    const PressureUnit* unit = pressure_unit(*index);
    // The call has no status argument, so a refusal shows as NaN, which carries on through the
    // caller's arithmetic. For kPa the accepted answer is 1000 and 0, the factor and offset to
    // pascals.
    const bool ok = unit != nullptr && *zero == 0 && *one == 1 && h.known_unit_context(host14);
    *first = ok ? unit->pascals : std::numeric_limits<double>::quiet_NaN();
    *second = ok ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    if (!logging) return;
    h.record(*call, "KSV_EUCCONV index=" + std::to_string(*index) + " (" +
                        (unit != nullptr ? std::string(unit->name) : "no such unit") +
                        ") zero=" + std::to_string(*zero) + " one=" + std::to_string(*one) +
                        " host12=" + h.describe_address(host12) + " host13=" +
                        h.describe_address(host13) + " host14=" + h.describe_address(host14) +
                        " -> first " + number(*first) + " Pa per unit, second " + number(*second));
  }

  static double dln(const double* value) {
    if (auto* a = answer_source()) return a->dln(value);
    Host& h = Host::instance();
    const double v = *value;
    // The results of std::log pass through as they are: minus infinity for zero, NaN for a
    // negative value.
    const double result = std::log(v);
    if (!h.logging()) return result;
    const auto call = hcrkin::hostkit::dln_call(value);
    std::ostringstream where;
    where << static_cast<const void*>(value);
    h.record(call, "KSV_DLN value=" + number(v) + " at " + where.str() + " -> " + number(result));
    return result;
  }

  static int64_t int_setting(const char* key, int64_t key_len) {
    if (auto* a = answer_source()) return a->int_setting(key, key_len);
    check_length("KSV_INT", "key", key_len);
    Host& h = Host::instance();
    const std::string k = text(key, key_len);
    const std::int64_t result = h.int_setting(k);
    // Built on every call, unlike in the unit services; record discards it when neither echo nor
    // log is on.
    h.record(hcrkin::hostkit::int_setting_call(key, key_len),
             "KSV_INT key=" + quoted(k) + " (length " + std::to_string(key_len) + ") -> " +
                 std::to_string(result));
    return result;
  }

  static void char_setting(char* result, int64_t result_len, const char* key, int64_t key_len) {
    if (auto* a = answer_source()) return a->char_setting(result, result_len, key, key_len);
    check_length("KSV_CHAR", "result", result_len);
    check_length("KSV_CHAR", "key", key_len);
    Host& h = Host::instance();
    const std::string k = text(key, key_len);
    const std::string value = h.char_setting(k);
    // Has to come before fill_text, which overwrites the result area that this record describes.
    const auto call = hcrkin::hostkit::char_setting_call(result, result_len, key, key_len);
    fill_text(result, result_len, value);
    h.record(call, "KSV_CHAR key=" + quoted(k) + " (length " + std::to_string(key_len) +
                       ") result length " + std::to_string(result_len) + " -> " + quoted(value));
  }

  static void modlinit(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                       int64_t* iflag, int64_t name_len) {
    if (auto* a = answer_source()) {
      return a->modlinit(word1, name7, word3, word4, word5, iflag, name_len);
    }
    check_length("KSV_MODLINIT", "name", name_len);
    Host& h = Host::instance();
    const hcrkin::hostkit::RegistrationCall registration{word1, name7, word3,   word4,
                                                         word5, iflag, name_len};
    // The record and the first half of the text are made before registration_call, because a
    // script receives the pointers and may change what they point to. The IFLAG it leaves is
    // appended afterwards; the host's own handling does not write IFLAG.
    const auto call = hcrkin::hostkit::modlinit_call(registration);
    const std::string name = text(name7, name_len);
    std::ostringstream args;
    args << "KSV_MODLINIT word1=" << static_cast<const void*>(word1) << " (" << *word1
         << ") name=" << quoted(name) << " at " << static_cast<const void*>(name7)
         << " words3-5=" << static_cast<const void*>(word3) << " "
         << static_cast<const void*>(word4) << " " << static_cast<const void*>(word5)
         << " iflag=" << *iflag << " length " << name_len;
    h.registration_call(registration);
    args << " -> iflag " << *iflag;
    h.record(call, args.str());
  }
};

}  // namespace
}  // namespace hcrhost

// ReferenceServices has static functions only, so this temporary carries no state; what lasts
// between calls lives in Host::instance().
HCRKIN_HOSTKIT_DEFINE_SERVICES(hcrhost::ReferenceServices{});
