/*
 * Turns a path, a text in memory or a parsed document into a LoadedCase. The three entry points
 * meet in case_from_document, which works in a fixed order: settings go into the document, the
 * case's own fields are read from it, then the bed, then the products, which need the finished
 * case. A failure in these steps leaves as an exception, so a caller never receives a half-read
 * case.
 */
#include "hostlib/case_load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "hostlib/field_path.h"
#include "hostlib/input_file.h"
#include "hostlib/json_reader.h"

namespace hcrhost {

using nlohmann::json;

namespace {

const std::string kStandardInputName = "standard input";

std::string size_limit() {
  // The shift by 20 turns bytes into MiB: 1048576 >> 20 gives 1.
  return std::to_string(kMaxCaseFileBytes) + " bytes (" + std::to_string(kMaxCaseFileBytes >> 20) +
         " MiB) a case file may have";
}

// The text of a case file, or the reason it is refused.
std::string case_text(const std::string& path, const std::string& name) {
  const InputFile f = path == kStandardInput ? read_input_stream(STDIN_FILENO, kMaxCaseFileBytes)
                                             : read_input_file(path, kMaxCaseFileBytes);
  if (f.problem == InputFile::Problem::none) return f.text;
  std::string problem = input_problem(f, "a case file", size_limit());
  // A directory is left out of the hint because it could not be piped in either.
  if (f.problem == InputFile::Problem::not_regular && !S_ISDIR(f.mode))
    problem += " (a case from a pipe is read from standard input: hcrhost run -)";
  throw CaseError(name, problem);
}

// Returns a reference to its argument or to the constant above, so `path` must outlive the result.
const std::string& name_of(const std::string& path) {
  return path == kStandardInput ? kStandardInputName : path;
}

json parsed(const std::string& text, const std::string& name) {
  try {
    return read_json(text);
  } catch (const JsonReadError& e) {
    throw CaseError(name, e.what());
  }
}

// Returns a copy, which stays valid when the caller moves the document away afterwards.
json section(const json& document, const char* key) {
  const auto it = document.find(key);
  return it != document.end() ? *it : json();
}

}  // namespace

json read_case_document(const std::string& path) {
  const std::string& name = name_of(path);
  return parsed(case_text(path, name), name);
}

LoadedCase case_from_document(json document, const std::string& name, const LoadOptions& options) {
  for (const auto& item : options.settings) {
    try {
      apply_setting(document, item);
    } catch (const FieldPathError& e) {
      throw CaseError(name, std::vector<CaseProblem>{{"--set " + e.path(), e.expected()}});
    }
  }
  LoadedCase out;
  out.c = read_case_fields(document, name);
  // A refused bed throws here, before the products are looked at.
  if (out.c.bed) out.bed = bed_at_stages(out.c, options.stages);
  if (const auto it = document.find("products"); it != document.end())
    out.products = read_products(*it, out.c);
  out.fit = section(document, "fit");
  out.study = section(document, "study");
  out.document = std::move(document);
  return out;
}

LoadedCase parse_case_text(const std::string& text, const std::string& name,
                           const LoadOptions& options) {
  return case_from_document(parsed(text, name), name, options);
}

LoadedCase load_case(const std::string& path, const LoadOptions& options) {
  const std::string& name = name_of(path);
  LoadedCase out = case_from_document(parsed(case_text(path, name), name), name, options);
  // Messages said "standard input" while reading; the finished case keeps the path as given, "-".
  out.c.source = path;
  return out;
}

bed::BedInput bed_at_stages(const Case& c, std::optional<std::int64_t> stages) {
  bed::ParsedBed bed = bed::parse_bed(*c.bed, c, stages);
  if (!bed.bed_input) throw BedError(c.source, std::move(bed.problems));
  return std::move(*bed.bed_input);
}

}  // namespace hcrhost
