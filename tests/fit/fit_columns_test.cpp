// Calibration to the three-bed reactor's further data columns: each bed's
// temperature figures, the reactor's WABT and the cuts' yields. Their
// predictions against the solve's own report, their exact derivatives
// against central differences of whole solves, noise-free recovery of the
// worked example's truth, and the refusals of columns the case cannot
// measure.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../bed/bed_fixture.h"
#include "bed/quantities.h"
#include "bed/yields.h"
#include "fit/bed_case.h"
#include "fit/columns.h"
#include "fit/fit.h"
#include "fit_fixture.h"
#include "hostlib/host_settings.h"
#include "hostlib/split_fractions.h"
#include "process.h"

namespace hcrhost::fit {
namespace {

using nlohmann::json;

// The case is read on the first call and held for the rest of the process, so the tests in this
// program share one const object. A test that needs another input copies bed_input and changes the
// copy.
const BedCase& reactor_case() {
  static const BedCase bc = read_bed_case(HCRHOST_REACTOR_CALIBRATION);
  return bc;
}
bed::Callbacks callbacks() { return bed_fixture::callbacks(reactor_case().c); }
// The section is parsed against the reactor's bed and products, and the light-ends shares are set
// afterwards, because parse_fit_section is not given the plug-in they come from. Tests that
// predict yields go through here so that the two agree.
FitSetup reactor_setup(const json& section) {
  FitSetup s = parse_fit_section(section, reactor_case().bed_input, reactor_case().products);
  s.shares = light_ends_shares(bed_fixture::plugin(), reactor_case());
  return s;
}

// The raw JSON is read, not a BedCase, so that the comparison covers keys read_bed_case might
// ignore. A file that does not open gives an empty stream, on which json::parse throws.
json read_json_file(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// The calibration case is the reactor example with a fit section: nothing
// of the reactor is written twice out of step.
TEST(FitColumns, TheCalibrationCaseIsTheReactorExampleWithAFitSection) {
  json example = read_json_file(HCRHOST_REACTOR_EXAMPLE);
  json calibration = read_json_file(HCRHOST_REACTOR_CALIBRATION);
  // Erasing an absent key does nothing, so without this check a calibration file that had lost its
  // fit section would still compare equal.
  ASSERT_TRUE(calibration.contains("fit"));
  // The catalyst cycle's sections are the example's own: a fit reads neither.
  for (const char* own : {"title", "notes", "fit", "deactivation", "run_length"}) {
    example.erase(own);
    calibration.erase(own);
  }
  // The comparison is deep and by value: the order of keys and the layout of the files do not
  // matter, but a key present in only one of them does.
  EXPECT_EQ(example, calibration);
}

// The worked example's data are the generator's (hcrhost_fit_generate
// --reactor, seed 27): its comment lines aside, the same text.
TEST(FitColumns, TheExampleDataAreWhatTheGeneratorWrites) {
  const BedCase& bc = reactor_case();
  const auto shares = light_ends_shares(bed_fixture::plugin(), bc);
  // The noise is drawn from one random sequence, run by run, the outlet quantities before the
  // further columns. Adding, removing or reordering a run or column therefore shifts the noise of
  // everything after it, and the data file must be written again.
  const std::string generated = fit_fixture::generate_runs(
      bc.bed_input, callbacks(), fit_fixture::reactor_grid(), fit_fixture::reactor_measurements(),
      27, {}, fit_fixture::reactor_columns(), &*bc.products, shares);
  std::ifstream in(HCRHOST_REACTOR_RUNS);
  std::string line, file;
  // The search for '#' starts at position 0 and runs backwards, so it looks at the first character
  // alone; a '#' further along the line is kept. Each kept line gets a newline, so a missing one
  // at the end of the file makes no difference.
  while (std::getline(in, line))
    if (line.rfind('#', 0) != 0) file += line + "\n";
  EXPECT_EQ(file, generated);
}

// Every further quantity of the reactor, as data columns name them.
std::string every_further_head() {
  // The heads run bed by bed, then the WABT, then the cuts, and the reported values in the test
  // below are gathered in this same order. Celsius and kelvin heads are mixed, though the
  // predictions compared with them are in kelvin.
  std::string head = "run";
  for (int b = 0; b < 3; ++b)
    for (const char* f :
         {"inlet_temperature_C", "outlet_temperature_K", "temperature_rise_K", "wabt_C"})
      head += ",beds[" + std::to_string(b) + "]." + f;
  head += ",wabt_K";
  for (const ProductCut& c : reactor_case().products->cuts) head += ",yields." + c.name + "_wt_pct";
  return head;
}

// One end of a central difference: a whole solve of the changed input, then the fit's predictions
// from it. The check is EXPECT_TRUE because the ASSERT macros need a function that returns void.
std::vector<double> further_at(const FitSetup& setup, const TestRun& run, const bed::BedInput& in) {
  const bed::BedResult r = bed::solve_bed(in, callbacks());
  EXPECT_TRUE(r.converged) << r.failure;
  const std::vector<double> all = predictions(setup, run, in, r);
  return all;
}

// The test has two halves that share one run naming every further quantity. The first compares
// predictions with figures taken from the solve by another route; the second compares their
// derivatives with differences of those predictions, so it relies on the first.
TEST(FitColumns, PredictionsAreTheSolvesOwnReportAndTheirDerivativesItsCentralDifferences) {
  const BedCase& bc = reactor_case();
  const FitSetup setup = reactor_setup(bc.fit);
  // The row gets one cell for each comma in the head. The measured value plays no part in the
  // comparisons; 10 is used because it is valid as a temperature in either unit, as a rise and as
  // a yield.
  std::string head = every_further_head(), row = "A";
  const auto columns = std::count(head.begin(), head.end(), ',');
  for (long k = 0; k < columns; ++k) row += ",10";
  // The head has no _sd columns, and a quantity with neither such a column nor a default is
  // refused. The lambda adds the defaults to a copy, keyed without the unit ("beds[0].wabt" for
  // the column beds[0].wabt_C), so setup itself stays as parsed.
  const auto runs = parse_runs(head + "\n" + row + "\n", "runs.csv", [&] {
    FitSetup s = setup;
    for (int b = 0; b < 3; ++b)
      for (const char* f : {"inlet_temperature", "outlet_temperature", "temperature_rise", "wabt"})
        s.further_default_sd["beds[" + std::to_string(b) + "]." + f] = 1.0;
    s.further_default_sd["wabt"] = 1.0;
    for (const ProductCut& c : bc.products->cuts) s.further_default_sd["yields." + c.name] = 1.0;
    return s;
  }());
  ASSERT_EQ(runs.size(), 1u);
  const TestRun& run = runs[0];
  ASSERT_EQ(run.measured.size(), static_cast<std::size_t>(columns));

  // The values against run's report: the beds' summary, the WABT and the
  // reactor's yields with the light-ends split.
  const bed::BedResult solved = bed::solve_bed(bc.bed_input, callbacks());
  ASSERT_TRUE(solved.converged) << solved.failure;
  const std::vector<double> predicted = predictions(setup, run, bc.bed_input, solved);
  // The split is taken straight from the plug-in's routine here, while setup.shares came through
  // light_ends_shares, so an error in that helper shows up as a difference in the yields.
  const SplitResult split = split_fractions(bed_fixture::plugin().exports().hcrltend,
                                            *bc.c.light_ends, host_settings(bc.c).spar);
  const auto yields = bed::reactor_yields(bc.bed_input, solved, *bc.products, split);
  ASSERT_TRUE(yields);
  std::vector<double> reported;
  for (const bed::BedSummary& s : solved.beds)
    for (double v : {s.inlet_temperature, s.outlet_temperature, s.temperature_rise, s.wabt})
      reported.push_back(v);
  reported.push_back(solved.wabt);
  for (const bed::CutYield& c : yields->cuts) reported.push_back(c.wt_pct);
  ASSERT_EQ(predicted.size(), reported.size());
  // The tolerance is relative for values above 1 and absolute below: 6.5e-10 for a temperature of
  // 650 K, 1e-12 for a yield of 0.5.
  for (std::size_t i = 0; i < reported.size(); ++i)
    EXPECT_NEAR(predicted[i], reported[i], 1e-12 * std::max(1.0, std::abs(reported[i])))
        << run.measured[i].further->key;

  // The exact derivatives, through the sensitivities' back-solves, against
  // central differences of whole solves (h = 1e-5 theta).
  std::vector<bed::BedParameter> parameters;
  std::string why;
  for (const char* name :
       {"bed.reactions[0].heat_of_reaction", "bed.reactions[10].heat_of_reaction",
        "reactions[10].multiplier", "reactions[4].activation_energy", "bed.quench[0].flow",
        "bed.quench[1].temperature", "bed.temperature"})
    parameters.push_back(*bed::parse_parameter(name, bc.bed_input, why));
  // The callback gives the further quantities as a function of the input and the solution vector
  // x. It uses the same run as the differences below, so row q of the derivatives and entry q of
  // further_at are the same quantity.
  const bed::Sensitivities s = bed::sensitivities(
      bc.bed_input, callbacks(), parameters, bed::SolveOptions{},
      [&](const bed::BedInput& in, const bed::BedLayout& layout, const std::vector<double>& x) {
        return further_values(setup, run, in, layout, x);
      });
  ASSERT_TRUE(s.computed) << s.failure;
  ASSERT_EQ(s.further_derivatives.rows(), columns);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double theta = bed::parameter_value(bc.bed_input, parameters[k]);
    // The step follows the parameter's size, since the parameters differ widely in unit and
    // magnitude: a value of 400 is moved by 0.004. The absolute value keeps h positive for a
    // negative theta. A parameter added to the list must not be 0, or h and the divisor below
    // would vanish.
    const double h = 1e-5 * std::abs(theta);
    bed::BedInput up = bc.bed_input, down = bc.bed_input;
    bed::set_parameter(up, parameters[k], theta + h);
    bed::set_parameter(down, parameters[k], theta - h);
    const std::vector<double> a = further_at(setup, run, up), b = further_at(setup, run, down);
    for (Eigen::Index q = 0; q < columns; ++q) {
      const auto i = static_cast<std::size_t>(q);
      // Per relative change of theta, against the quantity's size.
      const double exact = s.further_derivatives(q, static_cast<Eigen::Index>(k)) * theta;
      const double numeric = (a[i] - b[i]) / (2.0 * h) * theta;
      // The first term allows for solver and rounding error and is what remains when a parameter
      // hardly moves a quantity; the second allows for the error of the difference itself. For a
      // temperature of 650 K with a scaled derivative of 20 they give 6.5e-4 + 2e-4.
      EXPECT_NEAR(exact, numeric,
                  1e-6 * std::max(1.0, std::abs(reported[i])) + 1e-5 * std::abs(numeric))
          << run.measured[i].further->key << " by " << parameters[k].name;
    }
  }
}

TEST(FitColumns, NoiseFreeDataRecoverTheTruthOfTheWorkedExample) {
  const BedCase& bc = reactor_case();
  const FitSetup setup = reactor_setup(bc.fit);
  // Seed 0 leaves out the noise and prints values with 17 significant digits, enough to read the
  // same double back. The standard deviations are still written, as the fit needs them for its
  // weights.
  const std::string csv = fit_fixture::generate_runs(
      bc.bed_input, callbacks(), fit_fixture::reactor_grid(), fit_fixture::reactor_measurements(),
      0, {}, fit_fixture::reactor_columns(), &*bc.products, setup.shares);
  const FitReport r = fit(bc.bed_input, callbacks(), setup, parse_runs(csv, "generated", setup));
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_GT(r.objective_start, 10.0);  // the start is off
  EXPECT_TRUE(r.all_identifiable);
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    const double truth = bed::parameter_value(bc.bed_input, setup.parameters[k].parameter);
    // If a start equalled the truth, recovering that parameter would prove nothing.
    EXPECT_NE(setup.parameters[k].start, truth);
    EXPECT_NEAR(r.estimates[k], truth, 1e-8 * std::abs(truth))
        << setup.parameters[k].parameter.name;
  }
}

// The weighted residuals of every run at `theta`, from whole solves and the
// solve's own report (the beds' summary, the WABT, the yields of the outlet
// flows), not through the fit's predictions.
std::vector<double> weighted_residuals(const FitSetup& setup, const std::vector<TestRun>& runs,
                                       const std::vector<double>& theta) {
  std::vector<double> out;
  for (const TestRun& run : runs) {
    // Each run works on its own input, so neither its conditions nor theta carry over to the next
    // run.
    bed::BedInput in = run_spec(reactor_case().bed_input, run);
    for (std::size_t k = 0; k < theta.size(); ++k)
      bed::set_parameter(in, setup.parameters[k].parameter, theta[k]);
    const bed::BedResult r = bed::solve_bed(in, callbacks());
    EXPECT_TRUE(r.converged) << r.failure;
    // The empty vector marks a failed solve; callers must check the size before they index the
    // result.
    if (!r.converged) return {};
    for (const Measurement& m : run.measured) {
      double predicted = 0.0;
      if (!m.further) {
        predicted = bed::quantity_value(m.quantity, *r.outlet);
      } else if (m.further->kind == FurtherQuantity::Kind::temperature) {
        // The figure stays in kelvin, as the measurement is held. ReportColumn would give a bed's
        // temperature or the WABT in Celsius, so it is used for the cuts alone.
        const bed::TemperatureTarget& t = m.further->temperature;
        predicted =
            t.reactor ? r.wabt : bed::bed_figure(bed::figure_of(t.figure), r.beds.at(t.bed));
      } else {
        // Only the kind and the index matter to value() for a cut; the figure and the sd keep
        // their defaults. The yield comes from the feed, the quench actually added and the outlet
        // flows.
        fit_fixture::ReportColumn c{fit_fixture::ReportColumn::Of::cut};
        c.index = m.further->cut;
        predicted = c.value(in, r, &*reactor_case().products, setup.shares);
      }
      // The residual is counted in standard deviations: 650.6 predicted against 650.0 measured
      // with an sd of 0.3 gives 2.
      out.push_back((predicted - m.value) / m.sd);
    }
  }
  return out;
}

// The worked example's report: its objective from the solves' own report,
// and its standard errors s^2 (J^T J)^-1 from the Jacobian of those
// residuals by central differences of whole solves, so that the fit's
// exact columns for the beds' temperatures and the cuts' yields are
// checked where the statistics use them.
TEST(FitColumns, TheExamplesStatisticsAreThoseOfTheResidualsCentralDifferences) {
  const BedCase& bc = reactor_case();
  const FitSetup setup = reactor_setup(bc.fit);
  // The noisy example data are used on purpose: with noise-free runs the objective, and with it
  // the variance and the standard errors, would be almost zero and there would be little to
  // compare.
  std::ifstream in(HCRHOST_REACTOR_RUNS);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<TestRun> runs = parse_runs(text, "vgo_reactor_runs.csv", setup);
  const FitReport r = fit(bc.bed_input, callbacks(), setup, runs);
  ASSERT_TRUE(r.converged) << r.message;
  ASSERT_TRUE(r.all_identifiable);
  const std::vector<double> at = weighted_residuals(setup, runs, r.estimates);
  // This also stops the test if a solve failed, since weighted_residuals then returns an empty
  // vector.
  ASSERT_EQ(at.size(), static_cast<std::size_t>(r.observations));
  double objective = 0.0;
  for (double w : at) objective += w * w;
  EXPECT_NEAR(objective, r.objective_end, 1e-10 * objective);

  const auto p = static_cast<Eigen::Index>(setup.parameters.size());
  Eigen::MatrixXd j(r.observations, p);
  // Column k of the Jacobian comes from moving estimate k alone, up and down, and solving every
  // run again at both points.
  for (Eigen::Index k = 0; k < p; ++k) {
    std::vector<double> up = r.estimates, down = r.estimates;
    const double h = 1e-5 * std::abs(r.estimates[static_cast<std::size_t>(k)]);
    up[static_cast<std::size_t>(k)] += h;
    down[static_cast<std::size_t>(k)] -= h;
    const std::vector<double> a = weighted_residuals(setup, runs, up),
                              b = weighted_residuals(setup, runs, down);
    // These checks must come before the loop below, which indexes both vectors for every
    // observation without checking.
    ASSERT_EQ(a.size(), at.size());
    ASSERT_EQ(b.size(), at.size());
    for (Eigen::Index i = 0; i < r.observations; ++i)
      j(i, k) = (a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) / (2.0 * h);
  }
  // The divisor is the degrees of freedom. Six runs of eight measured columns make 48
  // observations, so four parameters, for example, would leave 44. It must stay above 0.
  const double s2 = objective / static_cast<double>(r.observations - p);
  EXPECT_NEAR(r.residual_variance, s2, 1e-10 * s2);
  // The residuals are already divided by their standard deviations, so no separate weight matrix
  // appears. The inverse needs independent columns, which is why all_identifiable is asserted
  // first.
  const Eigen::MatrixXd cov = s2 * (j.transpose() * j).inverse();
  for (Eigen::Index k = 0; k < p; ++k) {
    const double se = std::sqrt(cov(k, k));
    // The parameters' correlations (to -0.997) amplify the differences'
    // error a hundredfold.
    EXPECT_NEAR(r.standard_errors[static_cast<std::size_t>(k)], se, 1e-3 * se)
        << setup.parameters[static_cast<std::size_t>(k)].parameter.name;
  }
}

// A cell's value in the quantity's own unit, and its sd from the row or
// fit.default_sd.
TEST(FitColumns, ValuesAreHeldInKelvinAndWtPercentWithTheirStandardDeviations) {
  // Only two quantities get a default sd, so the cases below show both sources: these two take
  // theirs from the section, the others from a column of the row.
  const FitSetup setup = reactor_setup(
      {{"parameters", reactor_case().fit["parameters"]},
       {"default_sd", {{"beds[1].outlet_temperature", 0.5}, {"yields.naphtha", 0.25}}}});
  struct Case {
    const char* head;
    const char* cell;
    double value, sd;
  };
  // 370 C is held as 643.15 K, but a rise is a difference and gets no offset: 21.5 stays 21.5 in
  // either unit, and it may be negative. A yield of exactly 0 is accepted, and so is a space in a
  // cut's name.
  const std::vector<Case> cases = {
      {"beds[1].outlet_temperature_C", "370", 643.15, 0.5},
      {"beds[1].outlet_temperature_K", "643.5", 643.5, 0.5},
      {"beds[0].temperature_rise_C", "21.5", 21.5, 0.4},
      {"beds[0].temperature_rise_K", "-1.5", -1.5, 0.4},
      {"wabt_C", "375", 648.15, 0.4},
      {"yields.naphtha_wt_pct", "17.5", 17.5, 0.25},
      {"yields.unconverted oil_wt_pct", "0", 0.0, 0.4},
  };
  for (const Case& c : cases) {
    const std::string head = c.head;
    // True for the quantities without a default. The first case then reads
    // "run,beds[1].outlet_temperature_C" over "A,370", while the third gains a
    // beds[0].temperature_rise_C_sd column holding 0.4. A new case must fit one group or the
    // other, or its row is refused.
    const bool own_sd = head.find("temperature_rise") != std::string::npos ||
                        head.rfind("wabt", 0) == 0 || head.find("unconverted") != std::string::npos;
    const std::string text = "run," + head + (own_sd ? "," + head + "_sd" : "") + "\nA," + c.cell +
                             (own_sd ? ",0.4" : "") + "\n";
    const auto runs = parse_runs(text, "runs.csv", setup);
    ASSERT_EQ(runs[0].measured.size(), 1u) << c.head;
    EXPECT_DOUBLE_EQ(runs[0].measured[0].value, c.value) << c.head;
    EXPECT_DOUBLE_EQ(runs[0].measured[0].sd, c.sd) << c.head;
  }
}

TEST(FitColumns, RefusesAColumnTheCaseCannotMeasureNamingThePlace) {
  const BedCase isothermal = read_bed_case(HCRHOST_CALIBRATION, 4);  // one bed, no products
  // The cases point to these two setups, so both must outlive the list. The second is parsed
  // without products, which is what makes a yield column refusable on it.
  const FitSetup reactor = reactor_setup(reactor_case().fit);
  const FitSetup single = parse_fit_section(isothermal.fit, isothermal.bed_input);
  struct Case {
    const char* name;
    const FitSetup* setup;
    std::string text;
    std::string expected;  // in the message, beside the file and its line
  };
  // Each text should have one fault only, or another message may come first. The limits are tried
  // from outside: 100.5 and -0.1 for a yield, and -300 C, which is -26.85 K. In "na\x1bphtha" the
  // escape ends at the p because p is no hex digit; a letter from a to f there would be swallowed
  // by it.
  const std::vector<Case> cases = {
      {"bed outside the reactor", &reactor,
       "run,beds[3].outlet_temperature_K,beds[3].outlet_temperature_K_sd\nA,650,0.3\n",
       "column beds[3].outlet_temperature_K: the reactor has 3 bed(s)"},
      {"figure that is no temperature", &reactor, "run,beds[0].catalyst_K\nA,7\n",
       "catalyst is no temperature of a bed"},
      {"temperature without its unit", &reactor, "run,beds[0].outlet_temperature\nA,650\n",
       "expected beds[b].<figure>_K or _C"},
      {"cut the case does not define", &reactor, "run,yields.jet_wt_pct\nA,10\n",
       "column yields.jet_wt_pct: the case's products section has no cut jet (its cuts: gas, "
       "naphtha"},
      {"yield without its unit", &reactor, "run,yields.naphtha\nA,10\n",
       "expected yields.<cut>_wt_pct"},
      {"a head far too long", &reactor,
       "run,yields." + std::string(100000, 'x') + "_wt_pct\nA,10\n", "more than 200 characters"},
      {"a cut's name with a control character", &reactor, "run,yields.na\x1bphtha_wt_pct\nA,10\n",
       "no cut \"na\\u001bphtha\""},
      {"temperature on an isothermal bed", &single,
       "run,beds[0].outlet_temperature_C,beds[0].outlet_temperature_C_sd\nA,380,0.3\n",
       "the bed is isothermal"},
      {"WABT on an isothermal bed", &single, "run,wabt_K,wabt_K_sd\nA,650,0.3\n",
       "the bed is isothermal"},
      {"yields without a products section", &single,
       "run,yields.naphtha_wt_pct,yields.naphtha_wt_pct_sd\nA,10,0.2\n",
       "the case has no products section"},
      {"yield above 100", &reactor,
       "run,yields.naphtha_wt_pct,yields.naphtha_wt_pct_sd\nA,100.5,0.2\n",
       "line 2, column yields.naphtha_wt_pct: expected a yield from 0 to 100"},
      {"yield below 0", &reactor, "run,yields.diesel_wt_pct,yields.diesel_wt_pct_sd\nA,-0.1,0.2\n",
       "expected a yield from 0 to 100"},
      {"not a number", &reactor, "run,beds[0].wabt_K,beds[0].wabt_K_sd\nA,nan,0.2\n",
       "line 2, column beds[0].wabt_K: expected a number"},
      {"beyond a double's range", &reactor, "run,beds[0].wabt_K,beds[0].wabt_K_sd\nA,1e999,0.2\n",
       "expected a number"},
      {"temperature below absolute zero", &reactor,
       "run,beds[2].inlet_temperature_C,beds[2].inlet_temperature_C_sd\nA,-300,0.2\n",
       "expected a temperature above absolute zero"},
      {"zero kelvin", &reactor, "run,wabt_K,wabt_K_sd\nA,0,0.2\n",
       "expected a temperature above absolute zero"},
      {"sd not above 0", &reactor, "run,wabt_K,wabt_K_sd\nA,650,0\n",
       "column wabt_K_sd: expected a value above 0"},
      {"no sd", &reactor, "run,wabt_K\nA,650\n", "column wabt_K_sd: missing"},
      {"one quantity in two units", &reactor, "run,wabt_K,wabt_C,wabt_K_sd\nA,650,377,0.2\n",
       "the quantity of column wabt_K twice"},
  };
  for (const Case& c : cases) {
    try {
      parse_runs(c.text, "runs.csv", *c.setup);
      // This is reached only if nothing was thrown. It does not end the test, so the remaining
      // cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const FitInputError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("runs.csv: line ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << c.name << ": " << what;
    }
  }
  // fit.default_sd names the further quantities by their keys, checked alike.
  for (const auto& [key, expected] : std::vector<std::pair<std::string, std::string>>{
           {"yields.jet", "fit.default_sd.yields.jet: the case's products section has no cut"},
           {"beds[5].wabt", "fit.default_sd.beds[5].wabt: the reactor has 3 bed(s)"},
           {"temperature", "fit.default_sd.temperature: expected an outlet quantity"}}) {
    try {
      // These refusals come from parsing the section, before there is any data file, so the
      // message names the place in the case instead of a file and line.
      reactor_setup(
          {{"parameters", reactor_case().fit["parameters"]}, {"default_sd", {{key, 1.0}}}});
      ADD_FAILURE() << key << ": accepted";
    } catch (const FitInputError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}

// hcrhost fit refuses such a column before any bed is solved: exit 2, the
// place named on standard error.
TEST(FitColumns, TheCommandExitsWith2NamingTheColumn) {
  const std::string path = ::testing::TempDir() + "/fit_columns_jet.csv";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the program opens it. The row is complete and valid apart from the unknown cut,
  // which leaves that as the only reason to refuse.
  std::ofstream(path) << "run,yields.jet_wt_pct,yields.jet_wt_pct_sd\nA,10,0.2\n";
  const auto o =
      hcrkin::test_support::run_program(HCRHOST_PATH, {"fit", HCRHOST_REACTOR_CALIBRATION, path});
  EXPECT_EQ(o.exit_code, 2);
  // Nothing on standard output means that no part of a report was written before the refusal.
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("line 1, column yields.jet_wt_pct: the case's products section has no "
                       "cut jet"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace hcrhost::fit
