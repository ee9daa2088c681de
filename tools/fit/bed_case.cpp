/*
 * Builds the BedCase that the studies work on from a loaded case, and derives from it what a
 * solver needs of the plug-in. read_bed_case loads and converts in one step. bed_callbacks and
 * light_ends_shares then take their host settings from the same case, so both follow one set of
 * units and tolerances.
 */
#include "fit/bed_case.h"

#include <utility>

#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "hostlib/split_fractions.h"
#include "hostlib/units.h"

namespace hcrhost::fit {

BedCase bed_case(LoadedCase loaded) {
  // Checked before anything is moved out: the error still needs loaded.c.source, and the bed is
  // dereferenced below.
  if (!loaded.bed)
    throw CaseError(loaded.c.source,
                    std::vector<CaseProblem>{{"bed", "missing (a study needs a bed section)"}});
  BedCase out;
  out.c = std::move(loaded.c);
  out.bed_input = std::move(*loaded.bed);
  out.fit = std::move(loaded.fit);
  out.products = std::move(loaded.products);
  out.document = std::move(loaded.document);
  return out;
}

BedCase read_bed_case(const std::string& path, std::optional<std::int64_t> stages) {
  return bed_case(load_case(path, {stages, {}}));
}

bed::Callbacks bed_callbacks(const Plugin& plugin, const Case& c) {
  // The settings are applied before the callbacks are made, and the same settings give the pascals
  // per pressure unit.
  const HostSettings settings = host_settings(c);
  apply_host_settings(settings);
  return bed::callbacks_of(plugin.exports(), pressure_unit(settings.pressure_unit)->pascals);
}

std::vector<bed::ComponentShares> light_ends_shares(const Plugin& plugin, const BedCase& bc) {
  // Splits without a light_ends input also give no shares.
  if (!bc.products || bc.products->splits.empty() || !bc.c.light_ends) return {};
  const SplitResult split =
      split_fractions(plugin.exports().hcrltend, *bc.c.light_ends, host_settings(bc.c).spar);
  if (!split.ok)
    throw CaseError(bc.c.source,
                    std::vector<CaseProblem>{{"light_ends", "the split failed: " + split.failure}});
  return bed::split_shares(*bc.products, split);
}

}  // namespace hcrhost::fit
