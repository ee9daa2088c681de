// The case loader: a case file read once, checked once, with every section
// a command may need. The case (case.h) with its optional bed read as the
// bed section's reader reads it (bed_section.h, at a stage count a command
// line may override), and the "fit" and "study" sections handed on as the
// JSON the one parsed document holds (the fit and the study check their
// contents); the product cuts as cuts.h reads them. Every command and the
// Python package read cases here, so that the case in memory is the same
// whichever of them read it.
//
// Problems come back as a CaseError (a BedError for the bed section's) whose
// problems are typed (case.h: field, what was expected, and whether a
// stage override was refused): callers never look into message texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/cuts.h"

namespace hcrhost {

struct LoadOptions {
  // Overrides the bed section's stage count; refused as a problem of kind
  // CaseProblem::Kind::stage_override.
  std::optional<std::int64_t> stages;
  // "path=value" case-field settings (field_path.h), applied to the document
  // before it is read, so that a set value obeys the case file's rules. A
  // bad one is a problem of the field "--set <path>".
  std::vector<std::string> settings;
};

struct LoadedCase {
  Case c;
  std::optional<bed::BedInput> bed;  // when the case has a bed section
  std::optional<Products> products;  // when the case has a products section (cuts.h)
  nlohmann::json document;           // the case file's JSON, settings applied
  nlohmann::json fit;                // the "fit" section, null when absent
  nlohmann::json study;              // the "study" section, null when absent
};

// Reads the case file `path`, or standard input for the path "-" (named
// "standard input" in messages). Only a regular file is read (a FIFO, device
// or directory is refused without reading), and no more than
// kMaxCaseFileBytes of it (input_file.h); the JSON must say exactly what it
// reads as (json_reader.h). Throws CaseError, or BedError when only the bed
// section is refused.
LoadedCase load_case(const std::string& path, const LoadOptions& options = {});
// The same for a text already in memory; `name` names it in messages and is
// the case's source.
LoadedCase parse_case_text(const std::string& text, const std::string& name,
                           const LoadOptions& options = {});
// The same for a document already parsed (a study's case: its base document
// with the varied fields set).
LoadedCase case_from_document(nlohmann::json document, const std::string& name,
                              const LoadOptions& options = {});

// The JSON document of a case file (or "-", standard input), read under the
// loader's rules but not yet checked as a case; throws CaseError.
nlohmann::json read_case_document(const std::string& path);

// The bed section of the case `c` read at the stage count `stages` (the
// section's own when empty). Throws BedError; a refused count is a problem
// of kind stage_override. The case must have a bed section.
bed::BedInput bed_at_stages(const Case& c, std::optional<std::int64_t> stages);

}  // namespace hcrhost
