#include "fit/bed_case.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostlib/host_services.h"
#include "hostlib/input_file.h"
#include "hostlib/json_reader.h"
#include "hostlib/units.h"

namespace hcrhost::fit {

BedCase parse_bed_case(const std::string& text, const std::string& name,
                       std::optional<std::int64_t> stages) {
  nlohmann::json root;
  try {
    root = read_json(text);
  } catch (const JsonReadError& e) {
    throw CaseError(name, {e.what()});
  }
  if (!root.is_object()) throw CaseError(name, {"expected a JSON object at the top level"});
  BedCase out;
  if (!root.contains("bed")) throw CaseError(name, {"bed: missing (a study needs a bed section)"});
  const nlohmann::json bed = root["bed"];
  if (root.contains("fit")) out.fit = root["fit"];
  root.erase("bed");
  out.c = parse_case(root.dump(), name);
  out.c.source = name;
  bed::ParsedBed parsed = bed::parse_bed(bed, out.c, stages);
  if (!parsed.bed_input) throw CaseError(name, parsed.problems);
  out.bed_input = std::move(*parsed.bed_input);
  return out;
}

BedCase read_bed_case(const std::string& path, std::optional<std::int64_t> stages) {
  InputFile f = read_input_file(path, kMaxCaseFileBytes);
  if (f.problem == InputFile::Problem::too_long)
    throw CaseError(path, {"is longer than the " + std::to_string(kMaxCaseFileBytes) +
                           " bytes a case file may have"});
  if (f.problem == InputFile::Problem::read_failed) throw CaseError(path, {"cannot be read"});
  if (f.problem != InputFile::Problem::none)
    throw CaseError(path, {"cannot be read: expected a regular file"});
  return parse_bed_case(f.text, path, stages);
}

bed::Callbacks bed_callbacks(const Plugin& plugin, const Case& c) {
  Host& host = Host::instance();
  const std::int64_t unit = pressure_unit_index(c.pressure_unit);
  host.set_internal_pressure_unit(unit);
  const auto& e = plugin.exports();
  bed::Callbacks cb;
  cb.block = e.geqn;
  cb.rate = e.rate;
  cb.equal = e.ceqn;
  cb.product = e.reqn;
  cb.host12 = host.host_argument(12);
  cb.host13 = host.host_argument(13);
  cb.host14 = host.host_argument(14);
  cb.pressure_unit_pascals = pressure_unit(unit)->pascals;
  return cb;
}

}  // namespace hcrhost::fit
