// A reactor bed as a host describes it (the bed section of a case file, read
// by the case loader, case_load.h; the bed engine, tools/bed, solves it): the case's stream is the
// feed, the case's reactions are the rate equations, and the bed adds what the library does not
// own: the catalyst amount, the number of stages, an isothermal bed temperature, each reaction's
// stoichiometry and the Arrhenius law of its multiplier, and the molecular weights of the extra
// components.
//
// Bed section of a case file (all numbers are JSON numbers):
//   catalyst_amount        { "value" > 0, "unit": "t" or "kg" }
//   stages                 integer from 1 to 100000, optional (default
//                          kDefaultStages; a command line may override it)
//   grading                number from 1 to 4, optional (default
//                          kDefaultGrading): stage s of S ends at the
//                          catalyst fraction (s/S)^grading
//   scheme                 "backward_euler", "radau2" or "radau3", optional
//                          (default kDefaultScheme); with a collocation
//                          scheme a stage is one finite element of its points
//   tolerance              number from 1e-12 to 0.1, optional: the stage
//                          count is chosen until the outlet's error estimate
//                          meets it
//   temperature            { "value", "unit": "K" or "C" }, the bed's
//   reference_temperature  { "value", "unit" }, optional (default: temperature);
//                          the case's multipliers are their values there
//   molecular_weights      { "<extra component 98..N>": kg/kmol, ... }, one for
//                          every extra component of the stream
//   reactions              one entry per entry of the case's reactions, in the
//                          same order:
//                          { "number": the case's reaction number (a check),
//                            "consumes": { "<component>": coefficient > 0, ... },
//                            "forms":    { "<component>": coefficient > 0, ... },
//                            "activation_energy": J/mol, optional (default 0),
//                            "heat_of_reaction": J per mol of reaction, with
//                              heat_capacity only (negative: exothermic) }
//   heat_capacity          optional: the energy balance (reactor_section.h)
//   beds, quench           optional: several beds in series with a quench
//                          stream between them (reactor_section.h)
// Coefficients are kmol per kmol of reaction; hydrogen (4), hydrogen sulfide
// (3) and ammonia (2) are listed like any other component. A stoichiometry
// must conserve mass to a relative 1e-9 by the molecular weights.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/case.h"

namespace hcrhost::bed {

// The stage count of a backward-Euler bed without "stages": the profile of
// the worked example is then converged to plotting accuracy (docs/bed.md).
inline constexpr std::int64_t kDefaultStages = 100;
// How the bed is discretised along its catalyst (docs/bed.md): backward
// Euler, one point per stage, or Radau IIA collocation with 2 or 3 points
// per stage (a finite element). The tableaus are the bed's (bed/scheme.h).
enum class Scheme { backward_euler, radau2, radau3 };
struct SchemeInfo {
  Scheme scheme;
  const char* key;              // the case file's and the command line's name
  std::int64_t default_stages;  // without "stages" (docs/bed.md, measured)
};
inline constexpr SchemeInfo kSchemes[] = {
    {Scheme::backward_euler, "backward_euler", kDefaultStages},
    {Scheme::radau2, "radau2", 48},
    {Scheme::radau3, "radau3", 12},
};
// The scheme of a bed section without "scheme": the worked example's outlet
// is then within 1e-6 of the converged solution (docs/bed.md).
inline constexpr Scheme kDefaultScheme = Scheme::radau3;
const SchemeInfo& scheme_info(Scheme s);
std::optional<Scheme> scheme_from_key(const std::string& key);
std::vector<std::string> scheme_keys();  // in the order of kSchemes
// The range of a tolerance for the outlet's error estimate.
inline constexpr double kMinTolerance = 1e-12;
inline constexpr double kMaxTolerance = 0.1;
// "expected a number from ... to ...", for the case file and a command line.
std::string tolerance_range();
inline constexpr std::int64_t kMaxStages = 100000;
// The stage grading of a bed section without "grading" (docs/bed.md).
inline constexpr double kDefaultGrading = 2.0;
// How closely a stoichiometry must conserve mass, relative to the mass a
// unit of reaction consumes.
inline constexpr double kMassTolerance = 1e-9;
// The gas constant, J/(mol K), for the Arrhenius laws.
inline constexpr double kGasConstant = 8.314462618;

// One component of a stoichiometry: `coefficient` kmol per kmol of reaction.
struct Species {
  std::int64_t component = 0;
  double coefficient = 0.0;
  bool operator==(const Species&) const = default;
};

struct BedReaction {
  Reaction rate;                   // the rate equation's inputs, as the case gives them
  std::vector<Species> consumes;   // reactants, hydrogen included
  std::vector<Species> forms;      // products, hydrogen sulfide and ammonia included
  double activation_energy = 0.0;  // J/mol; the multiplier's Arrhenius law
  // dH_L, J per mol of reaction (= kJ/kmol); negative releases heat. Read
  // only with the energy balance.
  double heat_of_reaction = 0.0;
  bool operator==(const BedReaction&) const = default;
};

// The stream's heat capacity for the energy balance: per component
// cp_j(T) = a_j + b_j (T - T0) in kJ/(kg K), and the molar enthalpy
// h_j(T) = MW_j * integral from T0 to T of cp_j = MW_j (a_j (T - T0) + b_j/2 (T - T0)^2),
// kJ/kmol, zero at the reference temperature T0.
struct EnergyData {
  double reference_temperature = 0.0;  // T0, K
  std::vector<double> cp;              // a_j, kJ/(kg K), cp[j-1]
  std::vector<double> cp_slope;        // b_j, kJ/(kg K^2)
  bool operator==(const EnergyData&) const = default;
};

// One bed of several in series (reactor_section.h).
struct BedSegment {
  double catalyst = 0.0;       // t
  std::int64_t stages = 0;     // elements of the scheme
  bool stages_given = false;   // else the scheme's default
  double pressure_drop = 0.0;  // Pa across the bed, spread in proportion to the catalyst
  double heat_removed = 0.0;   // kJ/h taken out of the bed, in proportion to the catalyst
  bool operator==(const BedSegment&) const = default;
};

// The quench mixed into a bed's outlet before the next bed.
struct Quench {
  double flow = 0.0;                // kmol/h (with a target: where its solve starts)
  double temperature = 0.0;         // K
  std::vector<double> composition;  // mole fractions, composition[j-1], summing to 1
  // K: the next bed's inlet temperature the flow is solved to meet (a design
  // design target the case makes, bed/design_target.h); none: the flow is fixed.
  std::optional<double> inlet_temperature_target;
  bool operator==(const Quench&) const = default;
};

struct BedInput {
  std::int64_t components = 0;            // N: the slate and the extra components
  std::vector<double> feed;               // C_0(j), kmol/h, feed[j-1]
  std::vector<double> molecular_weights;  // MW(j), kg/kmol: the slate's, then the extras'
  std::vector<double> parameters;         // the block parameters P(1..34+2E)
  double pressure_pa = 0.0;               // inlet pressure, Pa
  double catalyst = 0.0;                  // W, t
  Scheme scheme = kDefaultScheme;
  std::int64_t stages = scheme_info(kDefaultScheme).default_stages;  // elements of the scheme
  bool stages_given = false;  // by the case or a command line (else the scheme's default)
  double tolerance = 0.0;     // > 0: choose the stage ends until the error estimate meets it
  // The stage ends as catalyst fractions, increasing to 1, when a tolerance
  // placed them; empty: the grading below.
  std::vector<double> stage_ends;
  // Stage s ends at the catalyst fraction (s/S)^grading: 1 spaces the
  // stages evenly, larger values crowd them towards the inlet, where the
  // fast reactions are.
  double grading = kDefaultGrading;
  double temperature = 0.0;            // K
  double reference_temperature = 0.0;  // K
  std::vector<BedReaction> reactions;
  // The energy balance: a temperature per point; without it the bed is
  // isothermal at `temperature`, which is otherwise the first bed's inlet.
  std::optional<EnergyData> energy;
  // Several beds in series: empty for one bed of the fields above. With
  // beds, `catalyst` is their sum, `stages` the elements of all, and
  // `stage_ends` where each element ends in the catalyst of the reactor
  // (place_beds); quench[b] is mixed into bed b's outlet.
  std::vector<BedSegment> beds;
  std::vector<Quench> quench;
  std::vector<std::string> warnings;  // what the host accepts but a user should know
  // Entries of the section's "specifications" list, which the bed's engine
  // reads (bed/design_target.h): a solve not handed at least as many fails
  // rather than report the plain bed as the case's.
  std::size_t case_targets = 0;
  // Every field alike (a case read by two ways reads the same).
  bool operator==(const BedInput&) const = default;

  std::int64_t extras() const;  // E, the components after the slate
  // The multiplier of reaction i at temperature t (K).
  double multiplier(std::size_t i, double t) const;
  // phi_s, the fraction of the catalyst in stage s = 1..stages.
  double stage_fraction(std::int64_t s) const;
  // The fraction where stage s = 0..stages ends (0 at the inlet).
  double stage_end(std::int64_t s) const;
  // Changes the scheme, and the stage count to the new scheme's default
  // when none was given.
  void set_scheme(Scheme s);
  // nu(j, L): net kmol of component j formed per kmol of reaction L.
  double nu(std::int64_t component, std::size_t reaction) const;

  // The beds: 1 without `beds`.
  std::size_t bed_count() const { return beds.empty() ? 1 : beds.size(); }
  // The first element of bed b (0-based, elements 0-based).
  std::int64_t first_element(std::size_t b) const;
  // The bed of element e (0-based).
  std::size_t bed_of_element(std::int64_t e) const;
  // The catalyst of bed b, t.
  double bed_catalyst(std::size_t b) const { return beds.empty() ? catalyst : beds[b].catalyst; }
  // The stage count, the catalyst and the element ends from the beds (the
  // grading within each bed); nothing without beds.
  void place_beds();
  // h_j(T), kJ/kmol, and dh_j/dT = MW_j cp_j(T), kJ/(kmol K) (energy only).
  double enthalpy(std::int64_t component, double t) const;
  double molar_heat_capacity(std::int64_t component, double t) const;
};

struct ParsedBed {
  std::optional<BedInput> bed_input;
  // One per problem; a bad `stages` override is of kind stage_override.
  std::vector<CaseProblem> problems;
};

// Reads and checks the bed section `bed` of the case `c` (whose stream,
// block parameters and reactions it takes over). `stages` overrides the
// section's stage count. Every problem is listed; bed_input is set only when
// there is none.
ParsedBed parse_bed(const nlohmann::json& bed, const Case& c,
                    std::optional<std::int64_t> stages = std::nullopt);

}  // namespace hcrhost::bed
