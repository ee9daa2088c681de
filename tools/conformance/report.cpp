#include <algorithm>

#include "conformance.h"

namespace hcrkin::conformance {

bool Report::ok() const {
  return std::all_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.pass; });
}

void Report::add(std::string subject, std::string check, bool pass, std::string figure) {
  lines.push_back({std::move(subject), std::move(check), pass, std::move(figure)});
}

void Report::append(const Report& other) {
  lines.insert(lines.end(), other.lines.begin(), other.lines.end());
}

std::string format_line(const CheckLine& line) {
  auto pad = [](std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
  };
  return pad(line.subject, 17) + pad(line.check, 48) + (line.pass ? "PASS  " : "FAIL  ") +
         line.figure;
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

Report check_all(const Exports& exports, HostProbe& host, const Options& options) {
  Report report = check_exports_present(exports);
  report.append(check_ukinceqn(exports, host, options));
  report.append(check_ukinreqn(exports, host, options));
  report.append(check_ukingeqn(exports, host, options));
  report.append(check_ukinrate(exports, host, options));
  report.append(check_user_models(exports, host, options));
  return report;
}

}  // namespace hcrkin::conformance
