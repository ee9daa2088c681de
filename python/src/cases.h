// Cases for the package: a case file read and checked by hcrhost's case
// loader (hostlib/case_load.h), held for the solvers, and the host settings
// it asks for.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/cuts.h"

namespace hcrkin::python {

// A case read and checked as hcrhost reads it: the case reader's Case, its
// bed section read by the bed's reader (at the section's own stage count),
// the products' cuts, the calibration's section, and the whole document, which studies set
// fields of.
struct CaseData {
  hcrhost::Case c;
  std::optional<hcrhost::bed::BedInput> bed;
  std::optional<hcrhost::Products> products;  // the cuts the yields are reported by
  nlohmann::json fit;                         // null when the case has no "fit" section
  nlohmann::json document;
};
using CaseHandle = std::shared_ptr<const CaseData>;

// The problems of a case, each "field: what was expected"; raised in Python
// as hcrkin.CaseError.
struct CaseProblems {
  std::string source;
  std::vector<std::string> problems;
};

// The case of a JSON document (`source` names it in messages); throws
// CaseProblems.
CaseHandle case_from_json(nlohmann::json root, const std::string& source);
// A case file, read under the case reader's rules (a regular file of
// bounded size).
CaseHandle load_case(const std::string& path);
CaseHandle parse_case_text(const std::string& text, const std::string& source);
// The bed a solve takes: the case's own, or the section read again at
// another stage count (std::invalid_argument for a count the reader refuses).
hcrhost::bed::BedInput bed_for(const CaseData& d, std::optional<std::int64_t> stages);
// The document `document` (JSON text) with the fields `changes` set, each a
// case-field path and a JSON value (hostlib/field_path.h); throws
// FieldPathError.
std::string with_changes(const std::string& document,
                         const std::vector<std::pair<std::string, std::string>>& changes);
// Sets the host settings the case asks for, as hcrhost run sets them, and
// returns them as (setting, the case field that gives it, value): the
// pressure unit by name, "SPAR", "MDIR", and "MDL <model>" for each user
// model's name.
pybind11::list apply_host_settings(const CaseData& d);
// The case's reactions as the rate equation takes them.
pybind11::list reactions(const CaseData& d);

}  // namespace hcrkin::python
