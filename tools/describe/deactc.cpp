// DEACTC, the catalyst deactivation model: what its inputs are, which
// residual defines which unknown, and, from its tables
// (models/deactc_tables.h), the integration steps and the residuals each
// input enters.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "description.h"
#include "metadata.h"
#include "metadata_support.h"
#include "models/deactc_tables.h"

namespace hcrkin::describe::metadata {
namespace {

namespace deactc_tables = models::deactivation;

// The texts below name the model's constants by placeholder: {k} for the
// pressure factor, {run_exponent}, {mass_factor} and {rate_factor}.
std::string filled(std::string text) {
  // Replaces each placeholder by the shortest text of its constant, so the descriptions follow the
  // tables when a value changes.
  const std::pair<const char*, double> constants[] = {
      {"{k}", deactc_tables::k},
      {"{run_exponent}", deactc_tables::run_exponent},
      {"{mass_factor}", deactc_tables::mass_factor},
      {"{rate_factor}", deactc_tables::rate_factor},
  };
  for (const auto& [placeholder, value] : constants) {
    const std::string name = placeholder;
    // The search resumes at the start of the inserted number and not after it. This ends because a
    // number contains no placeholder, and it handles a text that uses the same placeholder several
    // times.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), shortest(value));
    }
  }
  return text;
}

// The texts name these positions.
static_assert(deactc_tables::input_count == 45 && deactc_tables::residual_count == 32);
// The tables below rely on these counts: 21 inputs outside the steps plus 6 × 4 step inputs give
// 45, and 8 residuals outside the pattern plus 6 × 4 give 32.
static_assert(deactc_tables::steps == 6 && deactc_tables::first_step_input == 20);

// index is the 1-based position in XM. unit and description may contain placeholders and pass
// through filled before use, while name and group are taken as they stand.
struct ModelInput {
  int index;
  const char* name;
  const char* group;
  const char* unit;
  const char* description;
};

// The inputs outside the integration steps. XM(20) to XM(43) follow the step
// pattern, XM(44) and XM(45) are the end state of the run.
// clang-format off
const ModelInput deactc_inputs[] = {
    { 1, "start_total",      "run totals",     host_choice, "counterpart of the start value of t in FM(32): {rate_factor}·XM(1)·XM(13) = {mass_factor}·XM(21)·XM(8)"},
    { 2, "start_temperature", "start of run",  kelvin,      "temperature at the start of the run (T at t = XM(7)); the absolute temperature of the Arrhenius factor"},
    { 3, "log_term",         "start of run",   kelvin,      "logarithmic term of the start relation, ln(XM(15)·XM(7)·QF) + {run_exponent}·(ln XM(2) - ln PK)"},
    { 4, "power_term",       "start of run",   kelvin,      "power term of the start relation, XM(16)·(XM(7)·QF/PK)^{run_exponent}"},
    { 5, "additive_term",    "start of run",   kelvin,      "additive term of the start relation"},
    { 6, "end_temperature",  "run totals",     kelvin,      "temperature at the end of the run, equal to XM(44)"},
    { 7, "start_t",          "start of run",   t_unit,      "start value of the run variable t"},
    { 8, "t_factor",         "run totals",     host_choice, "factor of t in FM(5) and FM(32), with the mass factor {mass_factor} (pounds per kilogram)"},
    { 9, "pressure",         "conditions",     "Pa",        "pressure; PK = {k}·XM(9) is the pressure in kgf/cm2"},
    {10, "qf_part_1",        "conditions",     "unit of QF (host's choice)", "first of two quantities that enter only as their sum QF = XM(10) + XM(11)"},
    {11, "qf_part_2",        "conditions",     "unit of QF (host's choice)", "second of two quantities that enter only as their sum QF"},
    {12, "reference_temperature", "conditions", kelvin,     "reference temperature of the Arrhenius factor exp(XM(14)/1.987·(1/XM(12) - 1/T))"},
    {13, "total_factor",     "run totals",     host_choice, "factor of FM(5) and FM(32), with the rate factor {rate_factor}"},
    {14, "activation_energy", "conditions",    "cal/mol",   "activation energy of the Arrhenius factor; enters as XM(14)/1.987"},
    {15, "log_factor",       "start of run",   "1/(unit of t × unit of QF)", "factor inside the logarithm of FM(2)"},
    {16, "power_coefficient", "start of run",  "K/(t·QF/PK)^{run_exponent}", "coefficient of the power term"},
    {17, "second_additive_term", "start of run", kelvin,    "second additive term of the start relation"},
    {18, "end_t",            "run totals",     t_unit,      "end value of the run variable t"},
    {19, "run_total",        "run totals",     host_choice, "counterpart of the run length XM(18) - XM(21) in FM(5)"},
    {44, "run_end_temperature", "end of run",  kelvin,      "temperature at the end of the sixth step, the run's end temperature"},
    {45, "run_end_t",        "end of run",     t_unit,      "run variable at the end of the sixth step (XM(18) at a solution)"},
};
// clang-format on

// The residuals outside the step pattern and the unknown each defines (QF
// stands for XM(10) + XM(11), PK for k·XM(9), D for (XM(18) - XM(21))/6).
// The inputs each residual contains come from the rows of the structural
// form (models/deactc_tables.h).
struct ModelResidual {
  // number is the position in FM and defines the position in XM, both 1-based. No two rows may
  // define the same input, because deactivation keeps one residual per input. Rows 6 and 7 define
  // the start state of the first step, which has no preceding step to do so.
  int number;
  const char* name;
  int defines;
  const char* description;
};

// clang-format off
const ModelResidual deactc_residuals[] = {
    { 1, "power_term",        4, "XM(4) - XM(16)·(XM(7)·QF/PK)^{run_exponent}"},
    { 2, "log_term",          3, "XM(3) - ln(XM(15)·XM(7)·QF) - {run_exponent}·(ln XM(2) - ln PK)"},
    { 3, "start_relation",    2, "XM(2) - XM(5) - XM(17) - XM(4)·exp(c·XM(14)·(1/XM(12) - 1/XM(2))) - XM(3), c = 1/1.987"},
    { 4, "end_temperature",   6, "XM(6) - XM(44)"},
    { 5, "run_total",        19, "{mass_factor}·(XM(18) - XM(21))·XM(8) - {rate_factor}·XM(19)·XM(13)"},
    { 6, "first_step_temperature", 20, "XM(20) - XM(2): the first step starts at the start temperature"},
    { 7, "first_step_t",     21, "XM(21) - XM(7): the first step starts at the start value of t"},
    {32, "start_total",       1, "{mass_factor}·XM(21)·XM(8) - {rate_factor}·XM(1)·XM(13)"},
};
// clang-format on

// Fills used_in of every input of DEACTC from the rows of its structural
// form, whose incidence is that of the model form: the residuals each input
// enters, ascending.
void add_rows(Export& model) {
  // Maps an XM index to its variable. The pointers refer to elements of model.variables, so that
  // vector must be complete beforehand and must not grow while the map is in use.
  std::map<std::int64_t, Variable*> input;
  for (Variable& v : model.variables) input[*v.location.index] = &v;
  for (const deactc_tables::Row& row : deactc_tables::structural_rows) {
    // A row stands for one or more residuals: for each instance the shift moves both the input
    // indices and the residual number.
    for (int n = 1; n <= deactc_tables::instances(row); ++n) {
      const int j = deactc_tables::shift(n);
      for (const deactc_tables::Input& in : row.inputs) {
        // An input listed zero times adds no use.
        if (in.times == 0) continue;
        // at throws when a row names an input that has no description, where operator[] would
        // insert a null pointer.
        input.at(deactc_tables::index_at(in, j))
            ->used_in.push_back(deactc_tables::residual_at(row, j));
      }
    }
  }
  for (Variable& v : model.variables) {
    // Sorting has to come first, as unique drops only neighbouring duplicates. A row that names an
    // input twice leaves, for example, {5, 2, 5}, which becomes {2, 5}.
    std::ranges::sort(v.used_in);
    v.used_in.erase(std::unique(v.used_in.begin(), v.used_in.end()), v.used_in.end());
  }
}

}  // namespace

// Assembles the description in a fixed order: first the table of defining residuals, then the
// variables that consult it, then the uses from the structural rows, and finally the equations.
// steps_table supplies the positions for each step and must agree with the tables above.
Export deactivation(const std::vector<IntegrationStep>& steps_table) {
  Export e;
  e.name = "DEACTC";
  e.kind = "user_model";
  e.summary =
      "catalyst deactivation: an implicit temperature relation at the start of the run and its "
      "integration over the run in six steps; 32 residuals over 45 inputs, 32 of which they "
      "define";
  e.arguments = model_arguments(deactc_tables::input_count, deactc_tables::residual_count);
  e.requests = model_requests("XM(1.." + str(deactc_tables::input_count) + ")",
                              "FM(1.." + str(deactc_tables::residual_count) + ")");

  // Which residual defines which input, outside and inside the step pattern.
  std::vector<int> defined_by(deactc_tables::input_count + 1, 0);
  for (const ModelResidual& r : deactc_residuals) defined_by[r.defines] = r.number;
  // A step defines its own slope and end temperature and the start state of the next step. For the
  // sixth step that next state is XM(44) and XM(45). With the 8 single residuals this makes 32
  // defined inputs and leaves 13 that are just read: XM(5) and XM(7) to XM(18).
  for (const IntegrationStep& s : steps_table) {
    defined_by[s.sn] = s.first_residual;
    defined_by[s.te] = s.first_residual + 1;
    defined_by[s.next_tn] = s.first_residual + 2;
    defined_by[s.next_ts] = s.first_residual + 3;
  }

  std::vector<Variable> inputs;
  // Looks up the defining residual to decide whether the input is defined or read, so defined_by
  // must be filled before the first call. The list of uses starts empty and is filled by add_rows.
  auto add_input = [&](int index, std::string name, std::string group, std::string unit,
                       std::string description) {
    const int by = defined_by[index];
    inputs.push_back({xm(index),
                      std::move(name),
                      std::move(description),
                      std::move(unit),
                      by != 0 ? Causality::defined : Causality::read,
                      std::move(group),
                      xm_at(index),
                      "",
                      "",
                      by,
                      {}});
  };
  for (const ModelInput& in : deactc_inputs) {
    add_input(in.index, in.name, in.group, filled(in.unit), filled(in.description));
  }
  // The inputs of each step that it does not share with the next one.
  for (const IntegrationStep& s : steps_table) {
    // Four inputs per step are enough, since the end of one step is the start of the next. The end
    // state of the last step is already described in deactc_inputs.
    const std::string n = str(s.step);
    const std::string group = "step " + n;
    add_input(s.ts, "step" + n + "_start_temperature", group, kelvin,
              "start temperature Ts of step " + n);
    add_input(s.tn, "step" + n + "_t", group, t_unit, "run variable tn at the start of step " + n);
    add_input(s.sn, "step" + n + "_slope", group, "K per unit of t",
              "slope Sn of step " + n +
                  ", dT/dt of the start relation at tn and the mean "
                  "temperature of the step");
    add_input(s.te, "step" + n + "_end_temperature", group, kelvin,
              "end temperature Te of step " + n + ", Ts + Sn·D");
  }
  // Puts the variables in XM order: the table above adds XM(44) and XM(45) before the step inputs,
  // XM(20) to XM(43).
  std::ranges::sort(inputs, {}, [](const Variable& v) { return *v.location.index; });
  e.variables = std::move(inputs);

  // This must wait until the variables are in their final place, because add_rows keeps pointers
  // to them while it works.
  add_rows(e);

  // The last field names the unknown, taken from the same row that fills defined_by, so variable
  // and equation refer to each other consistently.
  for (const ModelResidual& r : deactc_residuals) {
    e.equations.push_back(
        {r.number, "FM(" + str(r.number) + ")", r.name, filled(r.description), xm(r.defines)});
  }
  // The four residuals of a step are consecutive: slope, end temperature, advance of t, continuity
  // of temperature. This order repeats the offsets used for defined_by, so a change to one has to
  // be made in both.
  for (const IntegrationStep& s : steps_table) {
    const std::string n = str(s.step);
    const std::string ts = xm(s.ts), tn = xm(s.tn), sn = xm(s.sn), te = xm(s.te);
    e.equations.push_back(
        {s.first_residual, "FM(" + str(s.first_residual) + ")", "step" + n + "_slope",
         sn + " - Gn, Gn = Nn/Dn at tn = " + tn + " and Tm = (" + ts + " + " + te + ")·0.5", sn});
    e.equations.push_back({s.first_residual + 1, "FM(" + str(s.first_residual + 1) + ")",
                           "step" + n + "_temperature",
                           te + " - (" + ts + " + " + sn + "·D), D = (XM(18) - XM(21))/6", te});
    e.equations.push_back({s.first_residual + 2, "FM(" + str(s.first_residual + 2) + ")",
                           "step" + n + "_advance", xm(s.next_tn) + " - (" + tn + " + D)",
                           xm(s.next_tn)});
    e.equations.push_back({s.first_residual + 3, "FM(" + str(s.first_residual + 3) + ")",
                           "step" + n + "_continuity", xm(s.next_ts) + " - " + te, xm(s.next_ts)});
  }
  // FM(32) was added before the step equations, so sorting by number moves it to the end.
  std::ranges::sort(e.equations, {}, &Equation::number);
  return e;
}

}  // namespace hcrkin::describe::metadata
