// A reactor case as hcrhost runs it, read from a JSON case file. Every field
// is checked before anything runs: a bad file gets one message per problem,
// each naming the field and what was expected.
//
// The reference for case files (every field, its unit, default and rule) is
// docs/case-file.md, with the JSON Schema docs/case-schema.json.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "reactor/slate.h"

namespace hcrhost {

// The block's own parameters P(1) to P(34); the extra components' follow.
inline constexpr std::size_t kBlockParameters =
    static_cast<std::size_t>(hcrkin::reactor::first_extra_parameter - 1);

struct ExtraComponent {
  double flow = 0.0;
  double aromatic_weight = 0.0;
  double nitrogen_weight = 0.0;
};

struct Reaction {
  std::int64_t number = 0;
  std::int64_t reactant = 0;
  std::int64_t exponent_component = 0;
  std::int64_t product = 0;  // 0 when the reaction has no reverse term
  double q = 0.0;
  double multiplier = 0.0;
  double equilibrium_constant = 1.0;
  bool reverse = false;           // LREV
  bool reverse_residual = false;  // LREVR
  bool operator==(const Reaction&) const = default;
};

struct Deactivation {
  // The 13 given inputs, by input number XM(i); the rest are solved for.
  std::array<double, hcrkin::models::deactivation::input_count + 1>
      xm{};  // xm[i] is XM(i); xm[0] unused
  double temperature_guess = 0.0;
};

struct LightEnds {
  std::array<double, hcrkin::models::light_ends::weighting_inputs> weights{};
  // slots[k-1] is the slot of fraction k, XM(10+k)
  std::array<double, hcrkin::models::light_ends::fractions> slots{};
};

struct Case {
  std::string title;
  std::string source;         // the file it was read from
  std::string pressure_unit;  // the host's internal pressure unit
  std::optional<long long> spar;
  std::optional<std::string> mdir;
  std::vector<std::pair<std::string, std::string>> model_names;  // export, MDL name

  double pressure_pa = 0.0;     // the reactor pressure in Pa
  double pressure_value = 0.0;  // as given
  std::string pressure_given_unit;
  std::array<double, hcrkin::reactor::slate_size> flows{};  // flows[j-1] is C(j)
  std::vector<ExtraComponent> extras;
  std::array<double, kBlockParameters> parameters{};  // parameters[j-1] is P(j)
  std::vector<Reaction> reactions;
  std::optional<Deactivation> deactivation;
  std::optional<LightEnds> light_ends;
  // The "bed" section as written: read and checked against the rest of the
  // case by the bed section's reader (bed_section.h), which needs the
  // stream, the parameters and the reactions, and a stage count a command
  // line may override. The case loader (case_load.h) reads it.
  std::shared_ptr<const nlohmann::json> bed;

  std::int64_t component_count() const {
    return hcrkin::reactor::slate_size + static_cast<std::int64_t>(extras.size());
  }
};

// What a case file may be: at most this many bytes (the worked example has
// 4.5 KB), and texts handed to the library through KSV_CHAR ("MDIR", "MDL"
// names) of 1 to 80 characters, the length of its fixed text.
inline constexpr std::size_t kMaxCaseFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSettingText = 80;
// The user models a case's "MDL" setting names, by their export names.
inline constexpr std::array<const char*, 2> kUserModels = {"DEACTC", "HCRLTEND"};
// The case path that reads the case from standard input.
inline constexpr const char* kStandardInput = "-";

// One problem of a case: the field (a case-field path such as
// "stream.pressure.value", or empty for the file as a whole) and what was
// expected there. A stage count given on a command line in place of the bed
// section's is the caller's, not the file's: its problem says so by its kind,
// so that a command reports it as its option's.
struct CaseProblem {
  enum class Kind { file, stage_override };
  std::string field;
  std::string expected;
  Kind kind = Kind::file;

  // "field: expected", or the expected text alone for the file as a whole.
  std::string text() const { return field.empty() ? expected : field + ": " + expected; }
  bool operator==(const CaseProblem&) const = default;
};

// All the problems of a case file, printed one per line "field: what was
// expected" after "<file>: bad case file".
class CaseError : public std::runtime_error {
 public:
  CaseError(const std::string& file, std::vector<CaseProblem> problems);
  // The file's problem that has no field ("cannot be read: ...").
  CaseError(const std::string& file, const std::string& problem);
  const std::string& file() const { return file_; }
  const std::vector<CaseProblem>& problems() const { return problems_; }
  // The problems' texts, one per line as printed.
  std::vector<std::string> lines() const;

 private:
  std::string file_;
  std::vector<CaseProblem> problems_;
};

// The bed section was refused (the case itself was read): a CaseError whose
// problems are the bed's, so that a caller may name them as the bed's.
class BedError : public CaseError {
 public:
  using CaseError::CaseError;
};

// The case's own fields of a case document, checked (the "bed", "fit" and
// "study" sections only as objects: their readers are the bed section's,
// the fit's and the study's); `name` names the document in messages and
// becomes the case's source. Throws CaseError. The case loader
// (case_load.h) reads files and the sections.
Case read_case_fields(const nlohmann::json& root, const std::string& name);

// The rules of the case file's "settings", for the command line's values:
// what was expected when `value` breaks the rule for "MDIR" and "MDL" names.
std::optional<std::string> setting_text_problem(const std::string& value);
// "SPAR" written as a JSON integer (an optional minus, no leading zero or
// plus) within int64_t and other than 1; else nothing, and `expected` says
// what was expected.
std::optional<std::int64_t> spar_from_text(const std::string& text, std::string& expected);

}  // namespace hcrhost
