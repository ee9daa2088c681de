// The user models DEACTC and HCRLTEND: the registration protocol that every
// call takes part in (request flags, the exact sequence of host-service
// calls, the registration record handed to the host, the limit of ten
// initialise requests), the outputs each request may write, and what a host
// relies on of the residuals (DEACTC's two forms share one incidence,
// HCRLTEND's fractions sum to 1 in every group).
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "activity.h"
#include "callback_checks.h"
#include "expectations.h"
#include "probe_support.h"

namespace hcrkin::conformance {

namespace {

// The first line of each step of the checks (a step may make more).
constexpr const char* kInitialise = "initialise: MDIR query, both registration calls";
constexpr const char* kEvaluate = "evaluate: per-call registration, SPAR, FM";
constexpr const char* kName = "name request: MDL text into the record";
constexpr const char* kOtherFlags = "other flags: per-call registration only";
constexpr const char* kRewrittenFlag = "registration service rewrites IFLAG";
constexpr const char* kStructuralForm = "structural form: whole-number coefficients";
constexpr const char* kSparIgnored = "'SPAR' = 1 changes nothing";
constexpr const char* kLimit = "limit of ten initialise requests";
constexpr const char* kOutputs = "untouched outputs";
constexpr const char* kSeparateRecords = "separate registration records";

// One export with the sizes its checks need. `point` is the input used when a step gives none of
// its own, and it must hold at least `inputs` values, because check_structural_form shifts its
// entries by index up to that count.
struct ModelUnderTest {
  std::string name;
  hcrkin_user_model_fn* fn;
  std::size_t inputs;
  std::size_t residuals;
  std::vector<double> point;
};

// A deactivation run from 645 K at t = 1 to t = 13 at 150 bar (in Pa), with
// step values near a solution: every logarithm and power has a positive
// argument.
std::vector<double> deactivation_point() {
  // The order is positional: 19 leading values, four per step, then two closing ones, so the
  // vector has 21 + 4 * kDeactcSteps entries. An entry added or dropped here moves every later
  // input to another XM index.
  std::vector<double> xm = {1.2, 645.0, 2.6, 0.14,  600.0, 668.0, 1.0,  150.0, 1.5e7, 0.8,
                            0.4, 650.0, 0.5, 2.0e4, 1.0,   600.0, 42.2, 13.0,  5.0};
  for (int n = 0; n < kDeactcSteps; ++n) {
    // Step n = 2, for example, gives 653, 5, 1.7 and 656.
    const double ts = 645.0 + 4.0 * n;
    xm.insert(xm.end(), {ts, 1.0 + 2.0 * n, 1.5 + 0.1 * n, ts + 3.0});
  }
  xm.insert(xm.end(), {668.0, 13.0});
  return xm;
}

std::vector<double> light_ends_point(std::mt19937& rng) {
  std::uniform_real_distribution<double> slot(0.1, 2.0), output(0.0, 1.0);
  std::vector<double> xm(static_cast<std::size_t>(kLightEndsInputs));
  // The four weights below are written out by hand. If the constant changed, the build stops here
  // instead of leaving a weight at 0 or having the filler overwrite one.
  static_assert(kLightEndsWeights == 4);
  xm[0] = 1.3, xm[1] = 0.7, xm[2] = 2.2, xm[3] = 0.9;
  // The constants are 1-based as in XM, so each loses 1 to become a vector index. The slots are
  // drawn from 0.1 upwards and so stay positive, while the entries between the weights and the
  // slots get a fixed -7.
  const auto first_slot = static_cast<std::size_t>(kLightEndsFirstSlot - 1);
  const auto first_output = static_cast<std::size_t>(kLightEndsFirstOutput - 1);
  for (std::size_t i = kLightEndsWeights; i < first_slot; ++i) xm[i] = -7.0;
  for (std::size_t i = first_slot; i < first_output; ++i) xm[i] = slot(rng);
  for (std::size_t i = first_output; i < xm.size(); ++i) xm[i] = output(rng);
  return xm;
}

// The addresses of one model's registration record, as the host sees them.
struct Record {
  const void* ninit = nullptr;   // word 1 of the initial registration call
  const void* mdlnam = nullptr;  // name of the initial registration call
  const void* ireg1 = nullptr;   // word 1 of the per-call registration call
  const void* mdlnm2 = nullptr;  // name of the per-call registration call
  const void* words[3] = {};     // words 3 to 5 of both calls
};

struct Outcome {
  std::vector<ServiceCall> log;
  std::int64_t iflag = 0;
  std::vector<double> fm;
  bool xm_unchanged = true;
};

// Drives one model through all its steps and carries what must survive from one request to the
// next: the learned record addresses, the last NINIT and the two write flags. The steps of a model
// must therefore share one probe.
class ModelProbe {
 public:
  ModelProbe(ModelUnderTest probed, HostProbe& host) : model_(std::move(probed)), host_(host) {}

  Outcome call(std::int64_t iflag) { return call(iflag, model_.point); }
  // Makes one request on a private copy of xm, so that a write to the input shows as a bit
  // difference and cannot spoil the caller's point. The log is cleared first and copied
  // afterwards, so an outcome holds this request's service calls alone.
  Outcome call(std::int64_t iflag, const std::vector<double>& xm) {
    Outcome o;
    std::vector<double> input = xm;
    // Four guard entries follow the residuals. Everything starts as the sentinel, so an entry that
    // no longer holds it was written, and a write just past the end lands in the guard and is
    // seen.
    o.fm.assign(model_.residuals + 4, sentinel_double());
    o.iflag = iflag;
    host_.clear_log();
    model_.fn(nullptr, nullptr, input.data(), o.fm.data(), &o.iflag);
    o.log = host_.log();
    o.xm_unchanged = same_bits(input, xm);
    // Both flags stay set once raised, so check_outputs can report a stray write made in any
    // earlier step.
    if (!o.xm_unchanged) xm_written_ = true;
    if (first_written(o.fm, model_.residuals, o.fm.size()) >= 0) fm_overrun_ = true;
    ++calls_;
    return o;
  }

  // This covers the guard entries too, whereas fm_full looks at the residuals alone.
  bool fm_untouched(const Outcome& o) const { return first_written(o.fm, 0, o.fm.size()) < 0; }
  bool fm_full(const Outcome& o) const { return first_unwritten(o.fm, 0, model_.residuals) < 0; }

  const ModelUnderTest& model() const { return model_; }
  HostProbe& host() { return host_; }
  Record record;
  bool learned = false;
  // It is 0 until an initial registration call has been seen. A step that makes an initialise
  // request without going through registration_call must update it by hand, or the next
  // accepted_initialise compares with a stale count.
  std::int64_t last_ninit = 0;
  bool xm_written_ = false, fm_overrun_ = false;
  int calls_ = 0;

 private:
  ModelUnderTest model_;
  HostProbe& host_;
};

// Condenses a log for failure messages by dropping the four-character service prefix: an
// initialise request reads "CHAR(MDIR) MODLINIT MODLINIT". The registration calls show no text,
// since theirs is the model name and not a key.
std::string services(const std::vector<ServiceCall>& log) {
  std::string s;
  for (const auto& c : log) {
    std::string what = c.service.substr(4);
    if (!c.texts.empty() && c.service != "KSV_MODLINIT") what += "(" + c.texts[0] + ")";
    s += (s.empty() ? "" : " ") + what;
  }
  return s.empty() ? "no call" : s;
}

bool is(const ServiceCall& c, const char* service) { return c.service == service; }

// "" when `c` is the KSV_CHAR query of `key` for an 80-character answer.
std::string char_query(const ServiceCall& c, const std::string& key) {
  if (!is(c, "KSV_CHAR") || c.texts.empty() || c.texts[0] != key)
    return "expected KSV_CHAR(" + key + ")";
  // The answer length comes first and the key length second, so MDIR needs {80, 4} and MDL needs
  // {80, 3}.
  if (c.lengths != std::vector<std::int64_t>{80, static_cast<std::int64_t>(key.size())}) {
    return "KSV_CHAR(" + key + ") with lengths other than 80 and " + std::to_string(key.size());
  }
  return {};
}

std::string int_query(const ServiceCall& c) {
  if (!is(c, "KSV_INT") || c.texts.empty() || c.texts[0] != "SPAR" ||
      c.lengths != std::vector<std::int64_t>{4}) {
    return "expected KSV_INT(SPAR) with length 4";
  }
  return {};
}

// Checks a KSV_MODLINIT call against the record: initial (NINIT, MDLNAM) or
// per-call (IREG1, MDLNM2), both with the words IREG2 to IREG4 and length 7.
// The NINIT an initial registration call passed; nothing when the call is
// another service's (a plug-in may call any service in any order).
std::optional<std::int64_t> ninit_given(const ServiceCall& c) {
  if (!is(c, "KSV_MODLINIT") || c.integers.empty()) return std::nullopt;
  return c.integers[0];
}

// Compares one registration call with the record and returns "" when it fits. The first call of
// each kind teaches the addresses, so it can only fail on what both kinds share; from then on any
// moved field is a failure. An initial call also updates last_ninit, which accepted_initialise and
// check_limit rely on.
std::string registration_call(ModelProbe& m, const ServiceCall& c, bool initial) {
  if (!is(c, "KSV_MODLINIT")) return "expected KSV_MODLINIT";
  if (c.lengths != std::vector<std::int64_t>{7}) return "KSV_MODLINIT name length not 7";
  // The addresses follow the argument order: word 1, the name, then the three words common to both
  // kinds of call. They are read only after the service is known to be KSV_MODLINIT.
  const void* words[3] = {c.addresses[2], c.addresses[3], c.addresses[4]};
  auto& r = m.record;
  if (initial) {
    if (r.ninit == nullptr) {
      r.ninit = c.addresses[0];
      r.mdlnam = c.addresses[1];
      std::copy(words, words + 3, r.words);
    }
    if (c.addresses[0] != r.ninit || c.addresses[1] != r.mdlnam) {
      return "initial registration call with another NINIT or MDLNAM address";
    }
    m.last_ninit = ninit_given(c).value_or(m.last_ninit);
  } else {
    if (r.ireg1 == nullptr) {
      r.ireg1 = c.addresses[0];
      r.mdlnm2 = c.addresses[1];
      // Either kind of call may come first. Words already learned from the other kind are kept, so
      // that the comparison below can show a difference between the two.
      if (r.words[0] == nullptr) std::copy(words, words + 3, r.words);
    }
    if (c.addresses[0] != r.ireg1 || c.addresses[1] != r.mdlnm2) {
      return "per-call registration call with another IREG1 or MDLNM2 address";
    }
  }
  if (!std::equal(words, words + 3, r.words)) return "registration words 3 to 5 at other addresses";
  // Word 1 and the name must differ between the two kinds, which can only be judged once both have
  // been seen.
  if (r.ireg1 != nullptr && r.ninit != nullptr && (r.ireg1 == r.ninit || r.mdlnm2 == r.mdlnam)) {
    return "the two registration calls share NINIT/IREG1 or MDLNAM/MDLNM2";
  }
  return {};
}

// Expects an accepted initialise request: MDIR query, initial call with
// NINIT one more than before, per-call call, IFLAG still 1, FM untouched.
std::string accepted_initialise(ModelProbe& m) {
  // Taken before the request, because registration_call overwrites last_ninit while the log is
  // being checked.
  const std::int64_t before = m.last_ninit;
  Outcome o = m.call(1);
  // The count is tested first so that the three entries indexed below exist.
  if (o.log.size() != 3) return "initialise request made " + services(o.log);
  if (auto e = char_query(o.log[0], "MDIR"); !e.empty()) return e;
  if (auto e = registration_call(m, o.log[1], true); !e.empty()) return e;
  if (auto e = registration_call(m, o.log[2], false); !e.empty()) return e;
  // The very first request has no earlier count to follow, so any NINIT is taken as the starting
  // point.
  if (before > 0 && m.last_ninit != before + 1) {
    return "NINIT " + std::to_string(m.last_ninit) + " after " + std::to_string(before);
  }
  if (o.iflag != 1)
    return "IFLAG " + std::to_string(o.iflag) + " after an accepted initialise request";
  if (!m.fm_untouched(o)) return "FM written by an initialise request";
  return {};
}

// An empty failure means the check passed and `figure` is shown; otherwise the failure text takes
// its place.
void line(Report& report, ModelProbe& m, const std::string& check, const std::string& failure,
          const std::string& figure) {
  report.add(m.model().name, check, failure.empty(), failure.empty() ? figure : failure);
}

void check_initialise(Report& report, ModelProbe& m) {
  std::string failure = accepted_initialise(m);
  const std::int64_t first = m.last_ninit;
  line(report, m, kInitialise, failure,
       "MDIR query, initial call with NINIT " + std::to_string(first) + ", per-call call");
  if (failure.empty() && first > 10) failure = "NINIT already " + std::to_string(first);
  if (failure.empty()) {
    failure = accepted_initialise(m);
    // accepted_initialise skips its own count test while the previous NINIT is not positive, so
    // this comparison still covers a model whose first NINIT was 0.
    if (failure.empty() && m.last_ninit != first + 1) failure = "NINIT did not count the request";
  }
  line(report, m, "initialise: NINIT counts, record stays put", failure,
       "NINIT " + std::to_string(first) + " then " + std::to_string(m.last_ninit) +
           ", same record addresses");
}

// Each test runs only while no failure is recorded, so the log size guards the indexing after it
// and the line reports the earliest deviation in the request.
void check_evaluate(Report& report, ModelProbe& m) {
  Outcome o = m.call(2);
  std::string failure;
  if (o.log.size() != 2) failure = "evaluate request made " + services(o.log);
  if (failure.empty()) failure = registration_call(m, o.log[0], false);
  if (failure.empty()) failure = int_query(o.log[1]);
  if (failure.empty() && !m.fm_full(o)) failure = "FM not written in full";
  if (failure.empty() && o.iflag != 2) failure = "IFLAG changed to " + std::to_string(o.iflag);
  line(report, m, kEvaluate, failure,
       "per-call call, SPAR query, FM(1.." + std::to_string(m.model().residuals) + ") written");
}

void check_name(Report& report, ModelProbe& m) {
  m.host().set_char_setting("MDL", "NAMECHECK-TEXT");
  Outcome o = m.call(5);
  std::string failure;
  if (o.log.size() != 2) failure = "name request made " + services(o.log);
  if (failure.empty()) failure = registration_call(m, o.log[0], false);
  if (failure.empty()) failure = char_query(o.log[1], "MDL");
  if (failure.empty() && !m.fm_untouched(o)) failure = "FM written by a name request";
  if (failure.empty()) {
    // The fetched text shows only in what the next initial registration call passes as the name,
    // so one more initialise request is spent here. "NAMECHECK-TEXT" has to arrive cut to 7
    // characters, "NAMECHE".
    Outcome init = m.call(1);
    if (init.log.size() < 2 || !is(init.log[1], "KSV_MODLINIT")) {
      failure = "initialise request after the name request made " + services(init.log);
    } else if (init.log[1].texts[0] != "NAMECHE") {
      failure = "initial registration call given the name '" + init.log[1].texts[0] +
                "', expected the first 7 characters 'NAMECHE'";
    } else {
      // This request did not pass through registration_call, so its NINIT is noted here to keep
      // the count in step.
      m.last_ninit = init.log[1].integers[0];
    }
  }
  line(report, m, kName, failure, "per-call call, MDL query; next initial call names 'NAMECHE'");
}

void check_other_flags(Report& report, ModelProbe& m) {
  std::string failure;
  for (std::int64_t flag : {0, 3, 4, 6, -1, -7}) {
    Outcome o = m.call(flag);
    std::string e;
    if (o.log.size() != 1)
      e = services(o.log);
    else
      e = registration_call(m, o.log[0], false);
    if (e.empty() && !m.fm_untouched(o)) e = "FM written";
    if (e.empty() && o.iflag != flag) e = "IFLAG changed to " + std::to_string(o.iflag);
    // Only the first failing flag is reported, but the remaining flags are still requested.
    if (!e.empty() && failure.empty()) failure = "IFLAG " + std::to_string(flag) + ": " + e;
  }
  line(report, m, kOtherFlags, failure,
       "IFLAG 0, 3, 4, 6, -1, -7: one per-call call, FM untouched");
}

// The registration service may rewrite IFLAG; the model acts on the value it
// finds after each call.
void check_rewritten_flag(Report& report, ModelProbe& m) {
  HostProbe& host = m.host();
  // The learned NINIT address tells the two registration calls apart inside the scripts: word 1
  // equals it in the initial call and differs in the per-call one. check_initialise must have run
  // before, or it is still null.
  const void* ninit = m.record.ninit;
  std::string failure;
  host.set_registration_script([ninit](const RegistrationCall& c) {
    if (c.word1 == ninit) *c.iflag = 0;
  });
  Outcome o = m.call(1);
  // Two log entries, the MDIR query and the initial call, mean that the model stopped at the 0 and
  // made no per-call call. The request still used up a NINIT, which is noted below.
  if (o.log.size() != 2 || o.iflag != 0 || !m.fm_untouched(o)) {
    failure = "initial call setting IFLAG to 0: " + services(o.log) + ", IFLAG " +
              std::to_string(o.iflag);
  } else if (auto n = ninit_given(o.log[1])) {
    m.last_ninit = *n;
  } else {
    failure = "initial call setting IFLAG to 0: " + services(o.log);
  }
  host.set_registration_script([ninit](const RegistrationCall& c) {
    if (c.word1 != ninit) *c.iflag = 5;
  });
  o = m.call(2);
  if (failure.empty() &&
      (o.log.size() != 2 || char_query(o.log[1], "MDL") != "" || !m.fm_untouched(o))) {
    failure = "evaluate request rewritten to 5: " + services(o.log);
  }
  host.set_registration_script([ninit](const RegistrationCall& c) {
    if (c.word1 != ninit) *c.iflag = 2;
  });
  o = m.call(1);
  // The expected four entries are the MDIR query, the initial call, the per-call call and then the
  // SPAR query of an evaluation, which must also fill FM.
  if (failure.empty() && (o.log.size() != 4 || int_query(o.log[3]) != "" || !m.fm_full(o))) {
    failure = "initialise request rewritten to 2 by the per-call call: " + services(o.log);
  } else if (auto n = ninit_given(o.log[1])) {
    m.last_ninit = *n;
  }
  // A script left in place would go on rewriting IFLAG in the steps that follow.
  host.set_registration_script(nullptr);
  line(report, m, kRewrittenFlag, failure,
       "init->0 stops, evaluate->5 fetches the name, init->2 evaluates");
}

// Uses up the remaining accepted requests and then expects refusals. If the first NINIT was 1, the
// earlier steps have reached 5 (two in check_initialise, one in check_name, two in
// check_rewritten_flag), and the loop makes requests 6 to 10. Initialise requests that must be
// accepted have to come before this step.
void check_limit(Report& report, ModelProbe& m) {
  std::string failure;
  int accepted = 0;
  while (failure.empty() && m.last_ninit < 10) {
    failure = accepted_initialise(m);
    ++accepted;
  }
  for (int extra = 11; failure.empty() && extra <= 12; ++extra) {
    const void* ninit = m.record.ninit;
    // On the twelfth the service writes 7: the refusal overrides it.
    if (extra == 12) {
      m.host().set_registration_script([ninit](const RegistrationCall& c) {
        if (c.word1 == ninit) *c.iflag = 7;
      });
    }
    Outcome o = m.call(1);
    m.host().set_registration_script(nullptr);
    // A refused request still queries MDIR and makes the initial call, but the per-call call is
    // absent, hence two entries. NINIT goes on counting past the limit, to 11 and then 12.
    if (o.log.size() != 2 || !char_query(o.log[0], "MDIR").empty() ||
        !registration_call(m, o.log[1], true).empty()) {
      failure = "initialise request " + std::to_string(extra) + " made " + services(o.log);
    } else if (ninit_given(o.log[1]) != extra) {
      failure = "request " + std::to_string(extra) + " made with NINIT " +
                std::to_string(ninit_given(o.log[1]).value_or(-1));
    } else if (o.iflag != -1) {
      failure = "request " + std::to_string(extra) + " left IFLAG " + std::to_string(o.iflag);
    } else if (!m.fm_untouched(o)) {
      failure = "request " + std::to_string(extra) + " wrote FM";
    }
  }
  line(report, m, kLimit, failure,
       "requests up to NINIT 10 accepted, 11 and 12 refused with IFLAG -1, no per-call call");
}

void check_outputs(Report& report, ModelProbe& m) {
  std::string failure;
  // It reads flags gathered by every call of the probe, so it covers only the steps run before it
  // and belongs last.
  if (m.xm_written_)
    failure = "XM written";
  else if (m.fm_overrun_)
    failure = "FM written beyond FM(" + std::to_string(m.model().residuals) + ")";
  line(report, m, kOutputs, failure,
       "XM never written, nothing beyond FM(" + std::to_string(m.model().residuals) + ") in " +
           std::to_string(m.calls_) + " calls");
}

// Evaluates FM at xm with "SPAR" answered by spar.
std::vector<double> evaluate(ModelProbe& m, std::int64_t spar, const std::vector<double>& xm) {
  m.host().set_int_setting("SPAR", spar);
  Outcome o = m.call(2, xm);
  o.fm.resize(m.model().residuals);
  return o.fm;
}

// The structural form ("SPAR" = 1) adds each input it depends on a whole
// number of times; the model form depends on exactly those inputs.
void check_structural_form(Report& report, ModelProbe& m) {
  const auto& x = m.model().point;
  const std::size_t rows = m.model().residuals, cols = m.model().inputs;
  // Each input is raised by 1 and by 2 from this base. A coefficient of 2 gives differences 2 and
  // 4 and passes; a square at 1 gives 3 and 8, and fails because 8 is not twice 3.
  const auto base = evaluate(m, 1, x);
  std::vector<std::vector<double>> coefficient(rows, std::vector<double>(cols));
  std::string failure;
  std::size_t nonzero = 0;
  for (std::size_t i = 0; i < cols; ++i) {
    auto shifted = x;
    shifted[i] += 1.0;
    const auto one = evaluate(m, 1, shifted);
    shifted[i] += 1.0;
    const auto two = evaluate(m, 1, shifted);
    for (std::size_t r = 0; r < rows; ++r) {
      const double c = one[r] - base[r];
      coefficient[r][i] = c;
      if (c != 0.0) ++nonzero;
      if ((c < 0.0 || c != std::round(c) || two[r] - base[r] != 2.0 * c) && failure.empty()) {
        failure = "FM(" + std::to_string(r + 1) + ") has coefficient " + format_number(c, "%.9g") +
                  " for XM(" + std::to_string(i + 1) + ")";
      }
    }
  }
  line(report, m, kStructuralForm, failure,
       std::to_string(nonzero) + " positive whole-number coefficients, linear");

  std::vector<std::vector<double>> derivative(rows, std::vector<double>(cols));
  for (std::size_t i = 0; i < cols; ++i) {
    // The step is relative for large inputs and absolute for small ones: 645 gets 6.45e-4 and 0.14
    // gets 1e-6. Dividing by up[i] - down[i] below uses the step as it was actually rounded.
    const double h = 1e-6 * std::max(std::abs(x[i]), 1.0);
    auto up = x, down = x;
    up[i] += h;
    down[i] -= h;
    const auto fu = evaluate(m, 0, up), fd = evaluate(m, 0, down);
    for (std::size_t r = 0; r < rows; ++r) {
      // Scaled by the input, so that rows mix inputs of any size.
      derivative[r][i] = (fu[r] - fd[r]) / (up[i] - down[i]) * std::max(std::abs(x[i]), 1.0);
    }
  }
  std::string mismatch;
  for (std::size_t r = 0; r < rows && mismatch.empty(); ++r) {
    // The threshold follows the largest scaled derivative in the row, with a floor of 1. If that
    // is 500, entries up to 5e-6 count as difference noise and not as a dependence.
    double scale = 1.0;
    for (double d : derivative[r]) scale = std::max(scale, std::abs(d));
    for (std::size_t i = 0; i < cols; ++i) {
      const bool model = std::abs(derivative[r][i]) > 1e-8 * scale;
      const bool structural = coefficient[r][i] != 0.0;
      if (model != structural) {
        mismatch = "FM(" + std::to_string(r + 1) + ") and XM(" + std::to_string(i + 1) + "): " +
                   (structural ? "structural form lists it, model form does not depend on it"
                               : "model form depends on it, structural form does not list it");
        break;
      }
    }
  }
  m.host().set_int_setting("SPAR", 0);
  line(report, m, "structural form: incidence of the model form", mismatch,
       std::to_string(nonzero) + " entries agree (FD of the model form)");
}

void check_light_ends(Report& report, ModelProbe& m) {
  auto x = m.model().point;
  const auto plain = evaluate(m, 0, x);
  const auto spar = evaluate(m, 1, x);
  line(report, m, kSparIgnored, same_bits(plain, spar) ? "" : "residuals differ",
       "identical residuals for SPAR 0 and 1");

  // With the output variables at 0, a residual of output minus computed fraction is just minus the
  // fraction, so negating FM below recovers the fraction itself.
  for (std::size_t k = 0; k < static_cast<std::size_t>(kLightEndsFractions); ++k) {
    x[static_cast<std::size_t>(kLightEndsFirstOutput - 1) + k] = 0.0;
  }
  const auto fm = evaluate(m, 0, x);
  std::string failure;
  double worst = 0.0;
  for (const auto& g : kLightEndsGroups) {
    double sum = 0.0;
    for (std::int64_t k = g.first; k <= g.last; ++k) {
      const double fraction = -fm[static_cast<std::size_t>(k - 1)];
      sum += fraction;
      // The entry at the same offset in the source group: for a group starting at 5 with source 1,
      // FRAC(6) is compared with FRAC(2).
      const double source = -fm[static_cast<std::size_t>(g.source + (k - g.first) - 1)];
      if (std::abs(fraction - source) > 1e-15 && failure.empty()) {
        failure = "FRAC(" + std::to_string(k) + ") differs from the fraction it repeats";
      }
    }
    worst = std::max(worst, std::abs(sum - 1.0));
    // Written as a negated "<=" so that a NaN sum fails as well; a plain ">" would let it through.
    if (!(std::abs(sum - 1.0) <= 1e-14) && failure.empty()) {
      failure = "FRAC(" + std::to_string(g.first) + ".." + std::to_string(g.last) + ") sums to " +
                format_number(sum, "%.17g");
    }
  }
  line(report, m, "fractions of each group sum to 1", failure,
       std::to_string(kLightEndsGroups.size()) + " groups, worst |sum - 1| " + format_error(worst));
}

}  // namespace

std::vector<std::string> user_model_parts(const Exports& exports) {
  // With either export absent there are no parts to name, and check_user_models reports the absent
  // one itself.
  if (exports.deactc == nullptr || exports.hcrltend == nullptr) return {};
  return {"DEACTC", "HCRLTEND", kSeparateRecords};
}

Report check_user_models(const Exports& exports, HostProbe& host, const Options& options,
                         std::string_view only) {
  Report report;
  // Only light_ends_point draws from this generator, so HCRLTEND gets the same point for a given
  // seed whether or not DEACTC is checked with it.
  std::mt19937 rng(options.seed + 53);
  host.set_registration_script(nullptr);
  host.set_int_setting("SPAR", 0);
  host.set_char_setting("MDIR", "/conformance/models");
  std::vector<ModelProbe> probes;
  // The shared record needs both models' checks made first; alone, their
  // lines are made but not reported.
  const bool records_only = only == kSeparateRecords;
  auto wanted = [&](std::string_view model) {
    return only.empty() || records_only || only == model;
  };
  Report scratch;
  scratch.streamed = false;
  Report& steps_report = records_only ? scratch : report;
  if (!wanted("DEACTC")) {
  } else if (exports.deactc == nullptr) {
    // Goes to the real report even when the steps go to scratch, so a run for the shared record
    // alone still shows why there is nothing to compare.
    report.append(missing_export("DEACTC"));
  } else {
    probes.emplace_back(ModelUnderTest{"DEACTC", exports.deactc, kDeactcInputs, kDeactcResiduals,
                                       deactivation_point()},
                        host);
  }
  if (!wanted("HCRLTEND")) {
  } else if (exports.hcrltend == nullptr) {
    report.append(missing_export("HCRLTEND"));
  } else {
    probes.emplace_back(
        ModelUnderTest{"HCRLTEND", exports.hcrltend, static_cast<std::size_t>(kLightEndsInputs),
                       static_cast<std::size_t>(kLightEndsFractions), light_ends_point(rng)},
        host);
  }
  // Each step is noted by the name of its first line, for a supervisor that
  // must name the check in which the library crashed or hung.
  using Step = void (*)(Report&, ModelProbe&);
  struct Named {
    const char* first_line;
    Step step;
  };
  for (auto& m : probes) {
    const bool deactc = m.model().name == "DEACTC";
    // The order matters: check_initialise learns the addresses that later steps compare with, and
    // check_limit exhausts the accepted requests.
    std::vector<Named> steps = {{kInitialise, check_initialise},
                                {kEvaluate, check_evaluate},
                                {kName, check_name},
                                {kOtherFlags, check_other_flags},
                                {kRewrittenFlag, check_rewritten_flag}};
    if (deactc) {
      steps.push_back({kStructuralForm, check_structural_form});
    } else {
      steps.push_back({kSparIgnored, check_light_ends});
    }
    steps.push_back({kLimit, check_limit});
    steps.push_back({kOutputs, check_outputs});
    for (const auto& s : steps) {
      // Made only for the shared record, a step is not what a crash names.
      if (!records_only) note_check(m.model().name, s.first_line);
      s.step(steps_report, m);
    }
  }
  note_check("user models", kSeparateRecords);
  // DEACTC has refused its eleventh request by now; HCRLTEND accepted its
  // first ones all the same, with a record of its own.
  if (probes.size() == 2 && (only.empty() || records_only)) {
    const Record& a = probes[0].record;
    const Record& b = probes[1].record;
    // Addresses still null in both records compare equal, so a field that neither model ever
    // showed counts as shared and fails the check.
    const bool separate = a.ninit != b.ninit && a.mdlnam != b.mdlnam && a.ireg1 != b.ireg1 &&
                          a.mdlnm2 != b.mdlnm2 && a.words[0] != b.words[0] &&
                          a.words[1] != b.words[1] && a.words[2] != b.words[2];
    report.add("user models", kSeparateRecords, separate,
               separate ? "no shared address; HCRLTEND accepted requests after DEACTC's refusal"
                        : "DEACTC and HCRLTEND share a registration field");
  }
  // The host belongs to the caller and outlives this function, so the log and the text that
  // check_name set are not left behind.
  host.clear_log();
  host.set_char_setting("MDL", "");
  return report;
}

}  // namespace hcrkin::conformance
