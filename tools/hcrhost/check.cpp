// hcrhost check: the conformance report of a build of the library, run
// against this host's own services.
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "conformance/conformance.h"
#include "host_services.h"
#include "plugin.h"
#include "units.h"

namespace hcrhost {

namespace {

struct CheckCommand {
  CommonOptions common;
  std::string pressure_unit = "kPa";  // the host's internal pressure unit
};

// The checks' view of this host.
class ReferenceHostProbe : public hcrkin::conformance::HostProbe {
 public:
  explicit ReferenceHostProbe(Host& host) : host_(host) { host_.set_recording(true); }
  ~ReferenceHostProbe() override { host_.set_recording(false); }

  void clear_log() override { host_.clear_log(); }
  std::vector<ServiceCall> log() const override { return host_.log(); }
  void set_int_setting(const std::string& key, std::int64_t value) override {
    host_.set_int_setting(key, value);
  }
  void set_char_setting(const std::string& key, const std::string& value) override {
    host_.set_char_setting(key, value);
  }
  void set_registration_script(std::function<void(const RegistrationCall&)> script) override {
    host_.set_registration_script(std::move(script));
  }
  void* host_argument(int position) override { return host_.host_argument(position); }
  double pressure_ratio() const override { return host_.pressure_ratio(); }

 private:
  Host& host_;
};

int check_command(const CheckCommand& command) {
  const std::int64_t unit = pressure_unit_index(command.pressure_unit);
  if (unit == 0) {
    std::cerr << "hcrhost check: --pressure-unit: expected one of " << pressure_unit_names()
              << ", got \"" << command.pressure_unit << "\"\n";
    return kExitBadInput;
  }
  const std::string path =
      command.common.library.empty() ? default_library_path() : command.common.library;
  Host& host = Host::instance();
  host.set_echo(command.common.log_services);
  host.set_internal_pressure_unit(unit);
  std::unique_ptr<Plugin> plugin;
  try {
    plugin = std::make_unique<Plugin>(path);
  } catch (const std::exception& e) {
    std::cerr << "hcrhost check: " << e.what() << "\n";
    return kExitNoLibrary;
  }

  std::cout << "conformance of " << path << "\n"
            << "host: internal pressure unit " << command.pressure_unit
            << ", U = " << host.pressure_ratio() << " " << command.pressure_unit
            << " per kg/cm2\n\n";
  ReferenceHostProbe probe(host);
  const auto report = hcrkin::conformance::check_all(plugin->exports(), probe);
  int failed = 0;
  for (const auto& line : report.lines) {
    std::cout << hcrkin::conformance::format_line(line) << "\n";
    if (!line.pass) ++failed;
  }
  std::cout << "\n"
            << report.lines.size() - static_cast<std::size_t>(failed) << " passed, " << failed
            << " failed\n";
  return failed == 0 ? 0 : kExitFailed;
}

}  // namespace

Subcommand add_check_command(CLI::App& app) {
  auto command = std::make_shared<CheckCommand>();
  auto* sub = app.add_subcommand("check", "conformance report of a library build");
  add_common_options(*sub, command->common);
  sub->add_option("--pressure-unit", command->pressure_unit,
                  "the host's internal pressure unit during the checks");
  sub->footer("Example:\n  hcrhost check --lib build/lib/libhcrkin.so --pressure-unit bar");
  return {sub, [command] { return check_command(*command); }};
}

}  // namespace hcrhost
