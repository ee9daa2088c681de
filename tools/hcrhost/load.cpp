// How hcrhost's subcommands load the plug-in and what each outcome of the
// load means for the exit code (commands.h).
#include <iostream>

#include "commands.h"

namespace hcrhost {

std::unique_ptr<Plugin> load_complete_plugin(const std::string& command, const std::string& path,
                                             double time_limit, int& exit_code) {
  std::unique_ptr<Plugin> plugin;
  try {
    plugin = load_plugin(path, time_limit);
    plugin->require_all();
  } catch (const LoadFault& e) {
    std::cerr << command << ": " << e.what() << "; no results\n";
    exit_code = kExitPluginFault;
    return nullptr;
  } catch (const std::exception& e) {
    std::cerr << command << ": " << e.what() << "\n";
    exit_code = kExitNoLibrary;
    return nullptr;
  }
  exit_code = 0;
  return plugin;
}

}  // namespace hcrhost
