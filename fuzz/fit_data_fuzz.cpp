// The fit's data reader (hcrhost fit DATA.csv, Case.fit) on arbitrary
// bytes: every input either reads as test runs that keep the data file's
// rules (docs/calibration.md) or is refused with a FitInputError whose
// message is one of bounded length. Anything else (another exception, a
// crash, a sanitizer report, a message that grows with the input) is a
// finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "bed/quantities.h"
#include "fit/fit.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Every quantity a run may measure has a default sd, so that rows without
// sd columns are read too.
const hcrhost::fit::FitSetup& setup() {
  static const hcrhost::fit::FitSetup s = [] {
    hcrhost::fit::FitSetup out;
    for (auto& sd : out.default_sd) sd = 0.5;
    return out;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto runs = hcrhost::fit::parse_runs(text, "runs.csv", setup());
    require(!runs.empty());
    std::set<std::string> names;
    for (const auto& run : runs) {
      require(!run.name.empty() && names.insert(run.name).second);
      require(!run.measured.empty());
      for (const auto& m : run.measured) {
        require(std::isfinite(m.value) && m.sd > 0.0);
        require(std::fmax(std::fabs(m.value), 1.0) / m.sd <= 1e100);
      }
      for (const auto& c : {run.pressure_bar, run.catalyst_t, run.feed_scale}) {
        require(!c || (std::isfinite(*c) && *c > 0.0));
      }
    }
  } catch (const hcrhost::fit::FitInputError& e) {
    require(std::string(e.what()).size() < 2000);
  }
  return 0;
}
