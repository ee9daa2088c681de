// The run length's sensitivities of hcrhost cycle --sensitivities on the
// three-bed example against central differences of whole cycle studies
// (solve_cycle with the parameter moved each way, t_EOR differenced): a
// reaction's multiplier, an activation energy, a deactivation input and the
// limit, and, with a quench that holds the second bed's inlet temperature,
// a multiplier and a quench flow, whose paths run through the treat gas's
// space velocity XM(11) too. A case without a reached end of run gives no
// numbers; a parameter the cycle cannot vary is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_settings.h"
#include "hostlib/plugin.h"
#include "hostlib/split_fractions.h"
#include "hostlib/units.h"
#include "process.h"

namespace hcrhost::cycle {
namespace {

using hcrkin::test_support::Outcome;
using nlohmann::json;

constexpr const char* kReactor = HCRHOST_REACTOR_EXAMPLE;
constexpr const char* kBed = HCRHOST_BED_EXAMPLE;

Outcome hcrhost(std::vector<std::string> args) {
  args.insert(args.end(), {"--lib", HCRKIN_LIBRARY_PATH});
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

const Plugin& plugin() {
  static const Plugin loaded(HCRKIN_LIBRARY_PATH);
  static const bool registered = register_deactivation(loaded.exports().deactc) &&
                                 register_light_ends(loaded.exports().hcrltend);
  if (!registered) throw std::runtime_error("DEACTC or HCRLTEND refused to register");
  return loaded;
}

// t_EOR of a case's whole study with the settings (PATH=VALUE).
double run_length(const std::string& file, const std::vector<std::string>& settings) {
  const LoadedCase loaded = load_case(file, {std::nullopt, settings});
  const RunLength rl = read_run_length(loaded);
  const HostSettings s = host_settings(loaded.c);
  apply_host_settings(s);
  CycleOptions options;
  options.spar = s.spar;
  options.pressure_unit_pascals = pressure_unit(s.pressure_unit)->pascals;
  options.registered = true;
  const CycleResult r = solve_cycle(loaded, rl, plugin().exports(), options);
  EXPECT_TRUE(r.ok() && r.end_of_run) << r.message;
  return r.end_of_run ? r.end_of_run->t : NAN;
}

std::string exact(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// The second bed's inlet held at 641 K by the first quench's flow.
const std::string kQuenchTarget =
    R"(bed.quench[0].inlet_temperature_target={"value":641,"unit":"K"})";
// The single-bed example over a cycle: 7 % heavy conversion at the start,
// 670 K at the end; its reverse reaction with its reversible residual, so
// that the callbacks' Jacobian is the residuals' derivative.
const std::vector<std::string> kSingleBed = {
    R"(run_length={"target":{"quantity":"heavy_conversion","value":0.07},)"
    R"("end_of_run_temperature":{"value":670,"unit":"K"}})",
    "reactions[1].reverse_residual=true"};

struct Case {
  const char* file;
  std::vector<std::string> settings;  // the study's, besides the parameter
  std::string parameter;              // as --param takes it
  const char* unit;  // the --set that moves it: {value, unit} with one, a number without
  double step;       // relative
};

// The command's sensitivities of a study: name -> the parameter's entry.
std::map<std::string, json> command_sensitivities(const std::string& file,
                                                  const std::vector<std::string>& settings,
                                                  const std::vector<const Case*>& cases) {
  std::vector<std::string> args = {"cycle", file, "--json"};
  for (const std::string& s : settings) args.insert(args.end(), {"--set", s});
  for (const Case* c : cases) args.insert(args.end(), {"--param", c->parameter});
  const Outcome o = hcrhost(args);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const json d = json::parse(o.out);
  EXPECT_EQ(d["format_version"], 2);
  const json& s = d["sensitivities"];
  EXPECT_TRUE(s["computed"].get<bool>()) << s["message"];
  EXPECT_EQ(s["run_length"], d["end_of_run"]["t"]);
  EXPECT_EQ(s["parameters"].size(), cases.size());
  std::map<std::string, json> out;
  for (const json& p : s["parameters"]) {
    out[p["name"].get<std::string>()] = p;
    out[p["name"].get<std::string>()]["run_length"] = s["run_length"];
  }
  return out;
}

TEST(CycleSensitivities, MatchCentralDifferencesOfWholeStudies) {
  // Steps: the search meets the limit within 1e-9 K, so t_EOR carries
  // about 1e-9 months of noise, and the bed's solve to its tolerance moves
  // T_SOR by less; at 1e-4 of each parameter the run moves by 1e-5 to 1e-3
  // months, enough above both, and the truncation (the step squared) stays
  // far below. The limit moves t by 0.6 month per kelvin, curved: 1e-5 of it.
  // Measured: within 1.5e-8 relative, all of them. Without the treat gas's
  // path through XM(11) the two cases with a quench target are off by 1.6 %
  // and 2.3 %.
  const std::vector<Case> cases = {
      {kReactor, {}, "reactions[10].multiplier", nullptr, 1e-4},
      {kReactor, {}, "reactions[11].activation_energy", nullptr, 1e-4},
      {kReactor, {}, "deactivation.activation_energy", nullptr, 1e-4},
      {kReactor, {}, "run_length.end_of_run_temperature", "K", 1e-5},
      {kReactor, {kQuenchTarget}, "reactions[10].multiplier", nullptr, 1e-4},
      {kReactor, {kQuenchTarget}, "bed.quench[1].flow", "kmol/h", 1e-4},
      {kBed, kSingleBed, "bed.catalyst_amount", "t", 1e-4},
  };
  std::map<std::pair<std::string, std::vector<std::string>>, std::vector<const Case*>> by_study;
  for (const Case& c : cases) by_study[{c.file, c.settings}].push_back(&c);
  double worst = 0.0;
  for (const auto& [study_key, study] : by_study) {
    const auto& [file, settings] = study_key;
    const std::map<std::string, json> command = command_sensitivities(file, settings, study);
    for (const Case* c : study) {
      ASSERT_EQ(command.count(c->parameter), 1u) << c->parameter;
      const json& p = command.at(c->parameter);
      const double value = p["value"].get<double>(), derivative = p["derivative"].get<double>();
      const double t = p["run_length"].get<double>();
      const double h = c->step * std::abs(value);
      auto set = [&](double v) {
        return c->parameter + "=" +
               (c->unit ? R"({"value":)" + exact(v) + R"(,"unit":")" + c->unit + "\"}" : exact(v));
      };
      std::vector<std::string> up = settings, down = settings;
      up.push_back(set(value + h));
      down.push_back(set(value - h));
      const double difference = (run_length(file, up) - run_length(file, down)) / (2.0 * h);
      const double error = std::abs(derivative - difference) / std::abs(difference);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-6) << c->parameter << " with " << ::testing::PrintToString(settings)
                             << ": " << derivative << " against " << difference;
      EXPECT_NEAR(p["normalised"].get<double>(), derivative * value / t,
                  1e-12 * std::abs(derivative * value / t));
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_relative_error", text);
}

// Without a limit, and with one never reached, there is no run length: the
// sensitivities say so and give no number.
TEST(CycleSensitivities, NoEndOfRunGivesNoNumbers) {
  const auto scratch = hcrkin::test_support::process_scratch("cycle_sensitivity_");
  json example;
  std::ifstream(HCRHOST_REACTOR_EXAMPLE) >> example;
  example["run_length"].erase("end_of_run_temperature");
  const std::string no_limit = (scratch / "no_limit.json").string();
  std::ofstream(no_limit) << example.dump();

  struct Refusal {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  for (const Refusal& r :
       {Refusal{{no_limit}, 0, "gives no end-of-run temperature"},
        Refusal{{HCRHOST_REACTOR_EXAMPLE, "--set", "run_length.end_of_run_temperature.value=450",
                 "--set", "run_length.run_end_max=30"},
                9,
                "no end of run was found"}}) {
    std::vector<std::string> args = {"cycle", "--sensitivities"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const Outcome text = hcrhost(args);
    EXPECT_EQ(text.exit_code, r.exit_code) << text.err;
    EXPECT_NE(text.out.find("none: "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("dt_EOR/dp"), std::string::npos) << text.out;
    args.push_back("--json");
    const Outcome o = hcrhost(args);
    ASSERT_EQ(o.exit_code, r.exit_code) << o.err;
    const json s = json::parse(o.out)["sensitivities"];
    EXPECT_FALSE(s["computed"].get<bool>());
    EXPECT_TRUE(s["run_length"].is_null());
    EXPECT_TRUE(s["parameters"].empty());
    EXPECT_NE(s["message"].get<std::string>().find(r.says), std::string::npos) << s["message"];
  }
}

// A name the cycle cannot vary is a usage error, exit 2, named.
TEST(CycleSensitivities, RefusesAParameterItCannotVary) {
  struct Refusal {
    const char* name;
    const char* says;
  };
  for (const Refusal& r : {
           Refusal{"reactions[99].multiplier", "names no field"},
           Refusal{"bed.temperature", "freed by the design target"},
           Refusal{"deactivation.base_temperature", "solves it"},
           Refusal{"deactivation.run_end", "the run length itself"},
           Refusal{"deactivation.pressure", "expected one of the deactivation section's inputs"},
       }) {
    const Outcome o = hcrhost({"cycle", HCRHOST_REACTOR_EXAMPLE, "--param", r.name});
    EXPECT_EQ(o.exit_code, 2) << r.name;
    EXPECT_TRUE(o.out.empty()) << r.name;
    EXPECT_NE(o.err.find(std::string("--param ") + r.name + ": "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
  }
}

// The bed's warnings stand beside the sensitivities, as hcrhost run
// reports them: a reverse reaction without its reversible residual.
TEST(CycleSensitivities, ShowTheBedsWarnings) {
  std::vector<std::string> args = {"cycle", kBed,         "--param", "reactions[0].multiplier",
                                   "--set", kSingleBed[0]};
  const Outcome text = hcrhost(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  args.push_back("--json");
  const json s = json::parse(hcrhost(args).out)["sensitivities"];
  const Outcome run = hcrhost({"run", kBed, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json warnings = json::parse(run.out)["bed"]["warnings"];
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(s["warnings"], warnings);
  EXPECT_TRUE(s["computed"].get<bool>()) << s["message"];
  for (const json& w : warnings)
    EXPECT_NE(text.out.find("warning (the reactor's derivatives are those of its Jacobian, off by "
                            "as much): " +
                            w.get<std::string>()),
              std::string::npos)
        << text.out;
}

}  // namespace
}  // namespace hcrhost::cycle
