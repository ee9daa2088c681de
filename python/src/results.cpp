/*
 * Exposes the result structs of hcrhost's solvers to Python as read-only classes. None of them has
 * a Python constructor, so objects reach Python only from C++ functions that return them. Small
 * helpers copy vectors, matrices and bed profiles into new numpy arrays, and the bind functions
 * use them for the numeric fields, while other fields become plain values, lists or dicts.
 * bind_results registers the groups in turn and has to run during module initialisation. Several
 * properties rename, flatten or pad what the C++ struct holds, so the Python attribute names are
 * an interface of their own.
 */
#include "results.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>

#include "bed/quantities.h"
#include "hostlib/block.h"
#include "hostlib/deactivation.h"
#include "hostlib/split_fractions.h"
#include "study/study.h"

namespace hcrkin::python {

namespace {

namespace py = pybind11;
namespace bed = hcrhost::bed;
namespace fit = hcrhost::fit;

// Copies the data into an array that numpy owns, so the array outlives the C++ result and writing
// to it leaves the result unchanged. The size test avoids calling memcpy with the null pointer an
// empty vector may give.
py::array_t<double> vector_array(const double* data, std::size_t size) {
  py::array_t<double> out(static_cast<py::ssize_t>(size));
  if (size != 0) std::memcpy(out.mutable_data(), data, size * sizeof(double));
  return out;
}
py::array_t<double> vector_array(const std::vector<double>& v) {
  return vector_array(v.data(), v.size());
}
// Overload for fixed-length fields: the length comes from the type. Together with the vector
// overload it lets as_array serve both kinds of field.
template <std::size_t N>
py::array_t<double> vector_array(const std::array<double, N>& v) {
  return vector_array(v.data(), N);
}

// Copied element by element because the layouts differ: MatrixXd stores columns one after another,
// while a new numpy array stores rows. In a 2 x 3 matrix, element (1, 0) is the second value in
// Eigen's memory and the fourth in numpy's, so a plain memcpy would scramble it.
py::array_t<double> matrix_array(const Eigen::MatrixXd& m) {
  py::array_t<double> out({static_cast<py::ssize_t>(m.rows()), static_cast<py::ssize_t>(m.cols())});
  auto w = out.mutable_unchecked<2>();
  for (Eigen::Index i = 0; i < m.rows(); ++i)
    for (Eigen::Index j = 0; j < m.cols(); ++j) w(i, j) = m(i, j);
  return out;
}

// A field of a result as a numpy array.
template <typename T, typename V>
auto as_array(V T::*field) {
  // The returned getter captures only the member pointer and runs on each attribute read, so every
  // read makes a new copy. The field's type selects the vector_array overload at compile time.
  return [field](const T& t) { return vector_array(t.*field); };
}

// The profile along a bed as arrays: points x liquid, points x components.
py::dict profile_arrays(const SolvedBed& s) {
  // Held by reference, so the points are copied once, straight into the arrays.
  const auto& profile = s.result.profile;
  const auto points = static_cast<py::ssize_t>(profile.size());
  // The width comes from a default-made Liquid and not from the points, so an empty profile still
  // gives a liquid array with the right number of columns and no rows.
  const auto liquids = static_cast<py::ssize_t>(bed::Liquid{}.size());
  // The component count of the input sets the width of flows; each point's flows must hold at
  // least that many entries, since the loop below reads them unchecked.
  const auto components = static_cast<py::ssize_t>(s.input.components);
  py::array_t<double> fraction(points), conversion(points), liquid({points, liquids}),
      flows({points, components});
  py::array_t<double> temperature(points), pressure(points);
  py::array_t<std::int64_t> stage(points), point(points), bed_number(points);
  // The two-dimensional arrays are written through unchecked views, which skip numpy's bounds
  // tests; the loop limits below are the very extents the arrays were made with.
  auto l = liquid.mutable_unchecked<2>();
  auto f = flows.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < points; ++i) {
    const bed::ProfilePoint& pt = profile[static_cast<std::size_t>(i)];
    fraction.mutable_data()[i] = pt.catalyst_fraction;
    stage.mutable_data()[i] = pt.stage;
    point.mutable_data()[i] = pt.point;
    conversion.mutable_data()[i] = pt.heavy_conversion;
    temperature.mutable_data()[i] = pt.temperature;
    pressure.mutable_data()[i] = pt.pressure;
    // Cast to the array's element type, so that Python sees the bed as an integer beside stage and
    // point.
    bed_number.mutable_data()[i] = static_cast<std::int64_t>(pt.bed);
    for (py::ssize_t k = 0; k < liquids; ++k) l(i, k) = pt.liquid[static_cast<std::size_t>(k)];
    for (py::ssize_t j = 0; j < components; ++j) f(i, j) = pt.flows[static_cast<std::size_t>(j)];
  }
  // Row i of every array describes the same profile point, so the arrays can be used side by side
  // as the columns of one table.
  return py::dict(py::arg("stage") = stage, py::arg("point") = point,
                  py::arg("catalyst_fraction") = fraction, py::arg("liquid") = liquid,
                  py::arg("heavy_conversion") = conversion, py::arg("flows") = flows,
                  py::arg("temperature") = temperature, py::arg("pressure") = pressure,
                  py::arg("bed") = bed_number);
}

// A per-parameter vector of a fit's report, NaN where the fit stopped
// before it (a bed that did not solve at the start).
auto per_parameter(std::vector<double> fit::FitReport::*field) {
  // The report's vector is looked up by member pointer on each read, and its length is matched to
  // the fit's parameters, not to what the report happens to hold.
  return [field](const SolvedFit& s) {
    std::vector<double> v = s.report.*field;
    // Pads or cuts the copy to one entry per parameter. With three parameters, a report vector of
    // one value v becomes (v, NaN, NaN), and an empty one becomes three NaNs, so the arrays always
    // line up with parameter_names.
    v.resize(s.setup.parameters.size(), std::nan(""));
    return vector_array(v);
  };
}

// Binds the Newton history and the results of a single block. The Newton line is shared with the
// bed, which is why one C++ field, scaled_residual, appears under two Python names.
void bind_block(py::module_& m) {
  py::class_<hcrhost::NewtonIteration>(m, "NewtonLine")
      .def_readonly("iteration", &hcrhost::NewtonIteration::iteration)
      .def_readonly("residual_norm", &hcrhost::NewtonIteration::residual_norm)
      .def_readonly("residual_max", &hcrhost::NewtonIteration::residual_max)
      .def_readonly("scaled_residual", &hcrhost::NewtonIteration::scaled_residual)
      .def_readonly("step", &hcrhost::NewtonIteration::step)
      .def_readonly("damping", &hcrhost::NewtonIteration::damping)
      // The bed's columns: its table names the scaled residual "residual".
      .def_readonly("residual", &hcrhost::NewtonIteration::scaled_residual)
      .def_readonly("residual_rms", &hcrhost::NewtonIteration::residual_rms)
      .def_readonly("step_rms", &hcrhost::NewtonIteration::step_rms)
      .def_readonly("contraction", &hcrhost::NewtonIteration::contraction)
      .def_readonly("trials", &hcrhost::NewtonIteration::trials);
  // failure and history can be read whatever the value of converged, so a caller can inspect the
  // iterations of a solve that stopped early.
  py::class_<hcrhost::NewtonResult>(m, "NewtonResult")
      .def_readonly("converged", &hcrhost::NewtonResult::converged)
      .def_readonly("failure", &hcrhost::NewtonResult::failure)
      .def_readonly("history", &hcrhost::NewtonResult::history);
  py::class_<hcrhost::BlockSolve>(m, "BlockSolve")
      .def_readonly("start", &hcrhost::BlockSolve::start)
      .def_readonly("newton", &hcrhost::BlockSolve::newton);
  // The reaction's own fields sit in a nested struct in C++; the lambdas lift them to the top
  // level, so Python reads r.reactant and not r.reaction.reactant.
  py::class_<hcrhost::RateResult>(m, "RateResult")
      .def_property_readonly("number",
                             [](const hcrhost::RateResult& r) { return r.reaction.number; })
      .def_readonly("group", &hcrhost::RateResult::group)
      .def_readonly("form", &hcrhost::RateResult::form)
      .def_property_readonly("reactant",
                             [](const hcrhost::RateResult& r) { return r.reaction.reactant; })
      .def_property_readonly(
          "exponent_component",
          [](const hcrhost::RateResult& r) { return r.reaction.exponent_component; })
      .def_property_readonly("product",
                             [](const hcrhost::RateResult& r) { return r.reaction.product; })
      .def_readonly("rate", &hcrhost::RateResult::rate);
  // converged is a member function in C++ and is therefore bound as a property, evaluated when
  // read. x and v go through as_array and come out as numpy copies, while solves and rates are
  // lists of the classes registered above.
  py::class_<hcrhost::BlockResult>(m, "BlockResult")
      .def_readonly("structure_entries", &hcrhost::BlockResult::structure_entries)
      .def_readonly("unknown_entries", &hcrhost::BlockResult::unknown_entries)
      .def_readonly("initial_max_residual", &hcrhost::BlockResult::max_initial_residual)
      .def_property_readonly("converged", &hcrhost::BlockResult::converged)
      .def_readonly("others_untouched", &hcrhost::BlockResult::others_untouched)
      .def_readonly("solves", &hcrhost::BlockResult::solves)
      .def_property_readonly("x", as_array(&hcrhost::BlockResult::x))
      .def_property_readonly("v", as_array(&hcrhost::BlockResult::v))
      .def_readonly("rates", &hcrhost::BlockResult::rates);
}

// Binds the results of the two user models: the deactivation run with its steps, and the
// light-ends split with its groups.
void bind_models(py::module_& m) {
  py::class_<hcrhost::DeactivationStep>(m, "DeactivationStep")
      .def_readonly("t_start", &hcrhost::DeactivationStep::t_start)
      .def_readonly("temperature_start", &hcrhost::DeactivationStep::temperature_start)
      .def_readonly("slope", &hcrhost::DeactivationStep::slope)
      .def_readonly("temperature_end", &hcrhost::DeactivationStep::temperature_end)
      .def_readonly("t_end", &hcrhost::DeactivationStep::t_end);
  // The solved input vector is exposed as xm, a numpy copy; the steps come as a list of
  // DeactivationStep objects.
  py::class_<hcrhost::DeactivationResult>(m, "DeactivationResult")
      .def_readonly("converged", &hcrhost::DeactivationResult::converged)
      .def_readonly("failure", &hcrhost::DeactivationResult::failure)
      .def_readonly("newton", &hcrhost::DeactivationResult::newton)
      .def_readonly("incidence_entries", &hcrhost::DeactivationResult::incidence_entries)
      .def_readonly("column_groups", &hcrhost::DeactivationResult::column_groups)
      .def_readonly("evaluations", &hcrhost::DeactivationResult::evaluations)
      .def_property_readonly("xm", as_array(&hcrhost::DeactivationResult::xm))
      .def_readonly("steps", &hcrhost::DeactivationResult::steps)
      .def_readonly("max_residual", &hcrhost::DeactivationResult::max_residual);
  // These two constants are published so that Python code can refer to the inputs by name and
  // stays in step if the C++ values change.
  m.attr("END_TEMPERATURE_INPUT") = hcrhost::kEndTemperature;
  m.attr("END_RUN_VARIABLE_INPUT") = hcrhost::kEndRunVariable;
  // The C++ field source is called repeats in Python. The fractions are copied to a numpy array on
  // each read.
  py::class_<hcrhost::SplitGroup>(m, "SplitGroup")
      .def_readonly("first", &hcrhost::SplitGroup::first)
      .def_readonly("last", &hcrhost::SplitGroup::last)
      .def_readonly("repeats", &hcrhost::SplitGroup::source)
      .def_property_readonly("fractions", as_array(&hcrhost::SplitGroup::fractions))
      .def_readonly("sum", &hcrhost::SplitGroup::sum);
  py::class_<hcrhost::SplitResult>(m, "SplitResult")
      .def_readonly("ok", &hcrhost::SplitResult::ok)
      .def_readonly("failure", &hcrhost::SplitResult::failure)
      .def_readonly("groups", &hcrhost::SplitResult::groups)
      .def_readonly("max_residual", &hcrhost::SplitResult::max_residual);
}

// Binds the bed results, from the lookup tables of quantities and figures to the solved bed and
// its sensitivities. Some statements here convert C++ objects at once, which makes their order
// matter.
void bind_bed(py::module_& m) {
  py::class_<bed::QuantityInfo>(m, "OutletQuantity")
      .def_readonly("key", &bed::QuantityInfo::key)
      .def_readonly("head", &bed::QuantityInfo::head)
      .def_readonly("label", &bed::QuantityInfo::label)
      .def_readonly("unit", &bed::QuantityInfo::unit)
      .def_readonly("former", &bed::QuantityInfo::former)
      .def_readonly("differentiated", &bed::QuantityInfo::differentiated);
  // py::cast runs during import and needs QuantityInfo to be registered already; placed before the
  // class above, it would throw and the import would fail. The attribute is a snapshot of the
  // table, made once.
  m.attr("OUTLET_QUANTITIES") = py::cast(bed::quantity_table());
  m.attr("DIFFERENTIATED_QUANTITIES") = bed::kDifferentiatedQuantities;
  m.attr("FIRST_LIQUID_VARIABLE") = bed::kFirstLiquidVariable;

  // quantities is not stored in the outlet: quantity_values computes it from the outlet on every
  // read, so keep the array when it is needed repeatedly.
  py::class_<bed::Outlet>(m, "BedOutlet")
      .def_property_readonly("flows", as_array(&bed::Outlet::flows))
      .def_property_readonly("liquid", as_array(&bed::Outlet::liquid))
      .def_property_readonly(
          "quantities", [](const bed::Outlet& o) { return vector_array(bed::quantity_values(o)); });
  py::class_<bed::FigureInfo>(m, "BedFigure")
      .def_readonly("key", &bed::FigureInfo::key)
      .def_readonly("label", &bed::FigureInfo::label)
      .def_readonly("unit", &bed::FigureInfo::unit);
  // As with the quantity table, this cast has to follow the registration of its element class.
  m.attr("BED_FIGURES") = py::cast(bed::bed_figure_table());
  m.attr("YIELD_BASIS") = bed::kYieldBasis;  // what a cut's wt_pct is a percentage of
  // The Python names carry the unit: mass_flow is read as kg_h. A change of unit in the C++ field
  // would have to change the name here too.
  py::class_<bed::CutYield>(m, "CutYield")
      .def_readonly("name", &bed::CutYield::name)
      .def_readonly("kg_h", &bed::CutYield::mass_flow)
      .def_readonly("wt_pct", &bed::CutYield::wt_pct);
  // The same naming applies to fresh_feed, total and density: the attribute states the unit where
  // the C++ field does not.
  py::class_<bed::Yields>(m, "Yields")
      .def_readonly("fresh_feed_kg_h", &bed::Yields::fresh_feed)
      .def_readonly("cuts", &bed::Yields::cuts)
      .def_readonly("total_wt_pct", &bed::Yields::total_wt_pct)
      .def_readonly("hydrogen_kmol_h", &bed::Yields::hydrogen_kmol_h)
      .def_readonly("hydrogen_kg_h", &bed::Yields::hydrogen_kg_h)
      .def_readonly("hydrogen_wt_pct", &bed::Yields::hydrogen_wt_pct)
      .def_readonly("hydrogen_nm3_per_m3", &bed::Yields::hydrogen_nm3_per_m3)
      .def_readonly("feed_density_kg_m3", &bed::Yields::feed_density)
      .def_readonly("split_applied", &bed::Yields::split_applied);
  m.attr("NORMAL_CUBIC_METRES_PER_KMOL") = bed::kNormalCubicMetresPerKmol;
  // Offered as one dict and not as attributes, so Python can print or tabulate it whole. The two
  // evaluation counts come from the nested assembly statistics, and total_seconds is shortened to
  // seconds. A new statistic has to be added by hand to appear.
  py::class_<bed::BedStatistics>(m, "BedStatistics")
      .def("as_dict", [](const bed::BedStatistics& st) {
        py::dict d;
        d["unknowns"] = st.unknowns;
        d["nonzeros"] = st.nonzeros;
        d["structure_requests"] = st.structure_requests;
        d["linear_solver"] = st.linear_solver;
        d["factor_nonzeros"] = st.factor_nonzeros;
        d["diagonal_blocks"] = st.diagonal_blocks;
        d["full_factorisations"] = st.full_factorisations;
        d["refactorisations"] = st.refactorisations;
        d["residual_evaluations"] = st.assembly.residual_evaluations;
        d["jacobian_evaluations"] = st.assembly.jacobian_evaluations;
        d["seconds"] = st.total_seconds;
        return d;
      });
  // Presents the input, the result and the yields of one solve as a single flat object. The
  // lambdas return by value, so what Python reads, such as statistics or outlet, is a copy that
  // does not depend on the bed staying alive. It also means that each read of a large field, such
  // as the profile, costs a fresh copy.
  py::class_<SolvedBed>(m, "SolvedBed")
      .def_property_readonly("stages", [](const SolvedBed& s) { return s.input.stages; })
      .def_property_readonly(
          "scheme",
          [](const SolvedBed& s) { return std::string(bed::scheme_info(s.input.scheme).key); })
      .def_property_readonly("catalyst", [](const SolvedBed& s) { return s.input.catalyst; })
      .def_property_readonly("temperature", [](const SolvedBed& s) { return s.input.temperature; })
      .def_property_readonly("components", [](const SolvedBed& s) { return s.input.components; })
      .def_property_readonly("converged", [](const SolvedBed& s) { return s.result.converged; })
      .def_property_readonly("failure", [](const SolvedBed& s) { return s.result.failure; })
      .def_property_readonly("warnings", [](const SolvedBed& s) { return s.result.warnings; })
      .def_property_readonly("others_untouched",
                             [](const SolvedBed& s) { return s.result.others_untouched; })
      .def_property_readonly("history", [](const SolvedBed& s) { return s.result.history; })
      .def_property_readonly("inlet",
                             [](const SolvedBed& s) { return vector_array(s.result.inlet); })
      .def_property_readonly("statistics", [](const SolvedBed& s) { return s.result.statistics; })
      .def_property_readonly("outlet", [](const SolvedBed& s) { return s.result.outlet; })
      .def_property_readonly("profile", &profile_arrays)
      // One dict per bed, its figures by the keys of the bed's table.
      .def_property_readonly("beds",
                             [](const SolvedBed& s) {
                               const auto& figures = bed::bed_figure_table();
                               py::list out;
                               for (const bed::BedSummary& b : s.result.beds) {
                                 py::dict d;
                                 // The index k picks both the table row, for the key, and the
                                 // BedFigure value, for the number. The table must therefore keep
                                 // the order of the enum, or figures would appear under the wrong
                                 // keys.
                                 for (std::size_t k = 0; k < figures.size(); ++k)
                                   d[figures[k].key] =
                                       bed::bed_figure(static_cast<bed::BedFigure>(k), b);
                                 out.append(d);
                               }
                               return out;
                             })
      // Each design target met: the keys of run's JSON bed.specifications.
      .def_property_readonly(
          "specifications",
          [](const SolvedBed& s) {
            // One dict per held target; without design targets the list is empty. The freed
            // quantity, its value and its unit are named free, value and value_unit here.
            py::list out;
            for (const bed::TargetOutcome& o : s.result.held_targets)
              out.append(py::dict(py::arg("quantity") = o.quantity, py::arg("unit") = o.unit,
                                  py::arg("target") = o.target, py::arg("achieved") = o.achieved,
                                  py::arg("free") = o.freed, py::arg("value") = o.freed_value,
                                  py::arg("value_unit") = o.freed_unit));
            return out;
          })
      .def_property_readonly("wabt", [](const SolvedBed& s) { return s.result.wabt; })
      .def_property_readonly("yields", [](const SolvedBed& s) { return s.yields; })
      .def_property_readonly("bed_yields", [](const SolvedBed& s) { return s.bed_yields; })
      .def_property_readonly("cut_components", [](const SolvedBed& s) {
        // One list of component numbers per cut, in the order of the product cuts. A bed solved
        // without products gives an empty list.
        std::vector<std::vector<std::int64_t>> out;
        if (s.products)
          for (const auto& c : s.products->cuts) out.push_back(c.components);
        return out;
      });

  // Wraps a bed's derivatives together with the input and the parameters they were taken for.
  // computed and failure tell whether the matrices hold anything to use.
  py::class_<SolvedSensitivities>(m, "SolvedSensitivities")
      .def_property_readonly("computed",
                             [](const SolvedSensitivities& s) { return s.sensitivities.computed; })
      .def_property_readonly("failure",
                             [](const SolvedSensitivities& s) { return s.sensitivities.failure; })
      .def_property_readonly("bed",
                             [](const SolvedSensitivities& s) {
                               // Builds a new SolvedBed on each read from the input and the
                               // sensitivity run's own bed result. The remaining initialisers are
                               // empty, so yields and product cuts are not carried over.
                               return SolvedBed{s.input, s.sensitivities.bed, {}, {}, {}};
                             })
      .def_property_readonly("parameters",
                             [](const SolvedSensitivities& s) {
                               std::vector<std::string> names;
                               for (const auto& p : s.parameters) names.push_back(p.name);
                               return names;
                             })
      .def_property_readonly("newton_iterations",
                             [](const SolvedSensitivities& s) {
                               // One less than the number of history lines: five lines give 4. The
                               // size is cast to int before the subtraction, so an empty history
                               // gives -1 and not a wrapped unsigned value.
                               return static_cast<int>(s.sensitivities.bed.history.size()) - 1;
                             })
      .def_property_readonly("parameter_values",
                             [](const SolvedSensitivities& s) {
                               return vector_array(s.sensitivities.parameter_values);
                             })
      .def_property_readonly(
          "values",
          [](const SolvedSensitivities& s) { return vector_array(s.sensitivities.values); })
      .def_property_readonly(
          "derivatives",
          [](const SolvedSensitivities& s) { return matrix_array(s.sensitivities.derivatives); })
      .def_property_readonly("normalised", [](const SolvedSensitivities& s) {
        // Computed from the derivatives on each read and then copied to numpy, so hold on to the
        // array when using it in a loop.
        return matrix_array(s.sensitivities.normalised());
      });
}

// Binds a fit's report together with its setup. The report may be shorter than the setup when the
// fit stopped early, so each property that has one entry per parameter takes its length from the
// setup.
void bind_fit(py::module_& m) {
  py::class_<SolvedFit>(m, "SolvedFit")
      .def_property_readonly("failure", [](const SolvedFit& s) { return s.report.failure; })
      .def_property_readonly("converged", [](const SolvedFit& s) { return s.report.converged; })
      .def_property_readonly("termination", [](const SolvedFit& s) { return s.report.message; })
      .def_property_readonly("iterations", [](const SolvedFit& s) { return s.report.iterations; })
      .def_property_readonly("bed_solves", [](const SolvedFit& s) { return s.report.bed_solves; })
      .def_property_readonly("seconds", [](const SolvedFit& s) { return s.report.seconds; })
      .def_property_readonly("observations",
                             [](const SolvedFit& s) { return s.report.observations; })
      .def_property_readonly("objective_start",
                             [](const SolvedFit& s) { return s.report.objective_start; })
      .def_property_readonly("objective_end",
                             [](const SolvedFit& s) { return s.report.objective_end; })
      .def_property_readonly("residual_variance",
                             [](const SolvedFit& s) { return s.report.residual_variance; })
      .def_property_readonly(
          "singular_values",
          [](const SolvedFit& s) { return vector_array(s.report.singular_values); })
      .def_property_readonly("parameter_names",
                             [](const SolvedFit& s) {
                               std::vector<std::string> names;
                               // The order of setup.parameters is the order of all the
                               // per-parameter arrays and lists of this class; index k means the
                               // same parameter throughout.
                               for (const auto& p : s.setup.parameters)
                                 names.push_back(p.parameter.name);
                               return names;
                             })
      .def_property_readonly("log",
                             [](const SolvedFit& s) {
                               std::vector<bool> log;
                               // One flag per parameter from the setup, so it is complete even
                               // when the fit itself stopped at once.
                               for (const auto& p : s.setup.parameters) log.push_back(p.log);
                               return log;
                             })
      .def_property_readonly("start", per_parameter(&fit::FitReport::start))
      .def_property_readonly("estimate", per_parameter(&fit::FitReport::estimates))
      .def_property_readonly("standard_error", per_parameter(&fit::FitReport::standard_errors))
      .def_property_readonly("lower95", per_parameter(&fit::FitReport::lower95))
      .def_property_readonly("upper95", per_parameter(&fit::FitReport::upper95))
      .def_property_readonly("undetermined_share", per_parameter(&fit::FitReport::null_share))
      .def_property_readonly("identifiable",
                             [](const SolvedFit& s) {
                               // Starts all false and copies only what the report holds. With
                               // three parameters and one reported flag the result is that flag,
                               // False, False. Unlike the numeric arrays, a missing entry cannot
                               // be told from a reported false; failure gives that information.
                               std::vector<bool> v(s.setup.parameters.size(), false);
                               for (std::size_t k = 0;
                                    k < v.size() && k < s.report.identifiable.size(); ++k)
                                 v[k] = s.report.identifiable[k];
                               return v;
                             })
      .def_property_readonly("interrupted", [](const SolvedFit& s) { return s.report.interrupted; })
      .def_property_readonly("all_identifiable",
                             [](const SolvedFit& s) { return s.report.all_identifiable; })
      .def_property_readonly("threads", [](const SolvedFit& s) { return s.report.threads; })
      // "lower", "upper" or "" per parameter; the interval's cut sides.
      .def_property_readonly("at_bound",
                             [](const SolvedFit& s) {
                               // The strings start empty, so a parameter that the report does not
                               // reach reads the same as one that ended away from its bounds.
                               std::vector<std::string> v(s.setup.parameters.size());
                               for (std::size_t k = 0; k < v.size() && k < s.report.at_bound.size();
                                    ++k)
                                 v[k] = s.report.at_bound[k] == fit::BoundSide::lower   ? "lower"
                                        : s.report.at_bound[k] == fit::BoundSide::upper ? "upper"
                                                                                        : "";
                               return v;
                             })
      .def_property_readonly("cut_lower",
                             [](const SolvedFit& s) {
                               // The same padding as for identifiable: a parameter without a
                               // reported flag reads as not cut. cut_upper below works the same
                               // way for the other side.
                               std::vector<bool> v(s.setup.parameters.size(), false);
                               for (std::size_t k = 0;
                                    k < v.size() && k < s.report.cut_lower.size(); ++k)
                                 v[k] = s.report.cut_lower[k];
                               return v;
                             })
      .def_property_readonly("cut_upper",
                             [](const SolvedFit& s) {
                               std::vector<bool> v(s.setup.parameters.size(), false);
                               for (std::size_t k = 0;
                                    k < v.size() && k < s.report.cut_upper.size(); ++k)
                                 v[k] = s.report.cut_upper[k];
                               return v;
                             })
      // (singular value, {name: exponent} of the parameters involved)
      .def_property_readonly("weak_directions",
                             [](const SolvedFit& s) {
                               py::list out;
                               for (const fit::WeakDirection& w : s.report.weak_directions) {
                                 py::dict e;
                                 // involved lists parameter indices, and k indexes both the
                                 // setup's parameters and the exponents. The exponents therefore
                                 // cover all parameters, not just those involved: for involved =
                                 // {0, 2} the dict takes exponents[0] and exponents[2], each under
                                 // its parameter's name.
                                 for (std::size_t k : w.involved)
                                   e[py::str(s.setup.parameters[k].parameter.name)] =
                                       w.exponents[k];
                                 out.append(py::make_tuple(w.singular_value, e));
                               }
                               return out;
                             })
      .def_property_readonly("correlation",
                             [](const SolvedFit& s) { return matrix_array(s.report.correlation); })
      .def_property_readonly("residuals", [](const SolvedFit& s) {
        // (run, quantity, measured, predicted, sd, weighted residual)
        py::list rows;
        for (const auto& r : s.report.residuals) {
          // The residual stores the run as an index into s.runs; it is replaced by the run's name,
          // so a row can be read without the fit's list of runs.
          rows.append(
              py::make_tuple(s.runs[r.run].name, r.key, r.measured, r.predicted, r.sd, r.weighted));
        }
        return rows;
      });
}

// Binds one row of a study. The row offers its data twice: as typed attributes, and through cells
// as the flat columns of a table.
void bind_study(py::module_& m) {
  namespace study = hcrhost::study;
  // The short C++ names start_temperature and end_temperature are spelled out in Python as
  // temperatures of the start and end of run.
  py::class_<study::DeactivationColumns>(m, "DeactivationColumns")
      .def_readonly("converged", &study::DeactivationColumns::converged)
      .def_readonly("start_of_run_temperature", &study::DeactivationColumns::start_temperature)
      .def_readonly("end_of_run_temperature", &study::DeactivationColumns::end_temperature);
  py::class_<study::LightEndsColumns>(m, "LightEndsColumns")
      .def_readonly("ok", &study::LightEndsColumns::ok)
      .def_property_readonly("fractions", as_array(&study::LightEndsColumns::fractions));
  // iterations, converged and failure describe the solve of this row alone, so a failed case can
  // be picked out without giving up the rest of the study.
  py::class_<study::Row>(m, "StudyRow")
      .def_readonly("index", &study::Row::index)
      .def_readonly("converged", &study::Row::converged)
      .def_readonly("iterations", &study::Row::iterations)
      .def_property_readonly("outlet", as_array(&study::Row::outlet))
      .def_readonly("deactivation", &study::Row::deactivation)
      .def_readonly("light_ends", &study::Row::light_ends)
      .def_readonly("failure", &study::Row::failure)
      .def_property_readonly("figure_units",
                             [](const study::Row& r) {
                               // The units of the figure columns, by name.
                               py::dict out;
                               // figure_columns may be unset, in which case the dict is empty; the
                               // test has to come before the dereference.
                               if (r.figure_columns)
                                 for (const study::FigureColumn& f : *r.figure_columns)
                                   out[py::str(f.name)] = f.unit;
                               return out;
                             })
      .def_property_readonly("cells", [](const study::Row& r) {
        // (column, value) after the case index and the varied values, as
        // hcrhost sweep writes them; NaN for a number not computed.
        py::list out;
        // A list of pairs and not a dict, which keeps the columns in the order row_cells gives
        // them.
        for (const study::Cell& c : study::row_cells(r)) {
          // Starts as a null object, so every Kind needs a case below that assigns it; make_tuple
          // throws for a null value.
          py::object value;
          switch (c.kind) {
            case study::Cell::Kind::flag:
              value = py::bool_(c.flag);
              break;
            case study::Cell::Kind::count:
              value = py::int_(c.count);
              break;
            case study::Cell::Kind::number:
              // A number that is not known becomes NaN and not None, so a column built from these
              // cells stays a column of floats.
              value = py::float_(c.known ? c.number : std::nan(""));
              break;
            case study::Cell::Kind::text:
              // An explicit std::string gives Python its own copy of the text, independent of the
              // row.
              value = py::str(std::string(c.text));
              break;
          }
          out.append(py::make_tuple(std::string(c.column), value));
        }
        return out;
      });
}

}  // namespace

// pybind11 looks types up when a value is converted, so the order of these calls does not decide
// whether attributes work later. It does affect the generated signatures, which show a Python name
// only for classes already registered; the block's Newton classes therefore come first. The casts
// made inside bind_bed depend only on classes registered in that same function.
void bind_results(py::module_& m) {
  bind_block(m);
  bind_models(m);
  bind_bed(m);
  bind_fit(m);
  bind_study(m);
}

}  // namespace hcrkin::python
