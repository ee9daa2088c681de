/*
 * Collects conformance results as lines, formats them and runs the sections over a library's
 * exports. Running a section gives its own Report, which check_all appends in table order. Lines
 * reach one process-wide listener as add records them, so it must be set before the checks run.
 * Appending stays silent, so merged lines are not announced twice.
 */
#include <algorithm>

#include "callback_checks.h"
#include "conformance.h"

namespace hcrkin::conformance {

namespace {

// The static is built on first use and starts empty, which add tests before calling it.
std::function<void(const CheckLine&)>& line_listener() {
  static std::function<void(const CheckLine&)> listener;
  return listener;
}

}  // namespace

void listen_to_lines(std::function<void(const CheckLine&)> listener) {
  line_listener() = std::move(listener);
}

// A report without lines passes, because all_of over nothing is true. The complete flag is
// separate and not consulted here.
bool Report::ok() const {
  return std::all_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.pass; });
}

void Report::add(std::string subject, std::string check, bool pass, std::string figure) {
  lines.push_back({std::move(subject), std::move(check), pass, std::move(figure)});
  // The stored line is passed on, since the arguments were moved from just above.
  if (const auto& listener = line_listener(); listener && streamed) listener(lines.back());
}

void Report::append(const Report& other) {
  lines.insert(lines.end(), other.lines.begin(), other.lines.end());
  // One incomplete part makes the whole incomplete, and no later append sets it back.
  complete = complete && other.complete;
}

std::string format_line(const CheckLine& line) {
  // Pads but never cuts: "library" gets 10 blanks to reach 17, while a longer text pushes the
  // columns after it to the right.
  auto pad = [](std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
  };
  return pad(line.subject, 17) + pad(line.check, 48) + (line.pass ? "PASS  " : "FAIL  ") +
         line.figure;
}

std::string failure_message(const CheckLine& line) {
  return line.pass ? std::string() : line.subject + ": " + line.check + " failed: " + line.figure;
}

Report check_exports_present(const Exports& exports) {
  Report report;
  std::string absent;
  for (auto name : kExportNames) {
    if (export_address(exports, name) == nullptr) {
      absent += (absent.empty() ? "" : ", ") + std::string(name);
    }
  }
  report.add("library", "six exports found by name", absent.empty(),
             absent.empty() ? "QW_HCR_UKINCEQN QW_HCR_UKINREQN QW_HCR_UKINGEQN QW_HCR_UKINRATE "
                              "DEACTC HCRLTEND"
                            : "missing: " + absent);
  return report;
}

std::vector<Section> sections(const Exports& exports) {
  // A section whose export is missing is one line: it runs as a whole.
  auto if_present = [](bool present, std::vector<std::string> checks) {
    return present ? std::move(checks) : std::vector<std::string>{};
  };
  // The lambdas capture nothing, so run must be given the exports again.
  return {
      {"library",
       {},
       [](const Exports& e, HostProbe&, const Options&, std::string_view) {
         return check_exports_present(e);
       }},
      {"QW_HCR_UKINCEQN", if_present(exports.ceqn != nullptr, relation_checks()),
       [](const Exports& e, HostProbe& h, const Options& o, std::string_view only) {
         return check_ukinceqn(e, h, o, only);
       }},
      {"QW_HCR_UKINREQN", if_present(exports.reqn != nullptr, relation_checks()),
       [](const Exports& e, HostProbe& h, const Options& o, std::string_view only) {
         return check_ukinreqn(e, h, o, only);
       }},
      {"QW_HCR_UKINGEQN", if_present(exports.geqn != nullptr, block_checks()),
       [](const Exports& e, HostProbe& h, const Options& o, std::string_view only) {
         return check_ukingeqn(e, h, o, only);
       }},
      {"QW_HCR_UKINRATE", if_present(exports.rate != nullptr, rate_checks()),
       [](const Exports& e, HostProbe& h, const Options& o, std::string_view only) {
         return check_ukinrate(e, h, o, only);
       }},
      {"user models", user_model_parts(exports),
       [](const Exports& e, HostProbe& h, const Options& o, std::string_view only) {
         return check_user_models(e, h, o, only);
       }},
  };
}

Report check_all(const Exports& exports, HostProbe& host, const Options& options) {
  Report report;
  for (const auto& section : sections(exports)) {
    // The loop does not stop at a failed section, so the later ones still report.
    report.append(section.run(exports, host, options, {}));
  }
  return report;
}

}  // namespace hcrkin::conformance
