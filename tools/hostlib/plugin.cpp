#include "hostlib/plugin.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "hostlib/input_file.h"
#include "hostlib/plugin_call.h"

namespace hcrhost {

std::string default_library_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libhcrkin.so";
  const auto bin = exe.parent_path();
  const auto built = bin.parent_path() / "lib" / "libhcrkin.so";
  if (std::filesystem::exists(built, error)) return built.string();
  return (bin / HCRHOST_INSTALLED_LIBRARY).lexically_normal().string();
}

std::unique_ptr<Plugin> load_plugin(const std::string& path, double time_limit) {
  using Outcome = hcrkin::hostkit::LoadProbe::Outcome;
  // A FIFO or a device would keep the loader waiting for data until the time
  // limit: something that is there but not a file is refused at once, as an
  // input file is (input_file.h).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw hcrkin::hostkit::LoadError("cannot load " + path + ": it is " + file_kind(st.st_mode) +
                                     ", not a library file");
  }
  const auto probe = hcrkin::hostkit::probe_load(path, time_limit);
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g s", time_limit);
  switch (probe.outcome) {
    case Outcome::crashed:
      throw LoadFault("the plug-in " + path + " crashed with " + signal_text(probe.code) +
                      " while being loaded (in its initialisers)");
    case Outcome::exited:
      throw LoadFault("the plug-in " + path + " ended the process (exit status " +
                      std::to_string(probe.code) + ") while being loaded (in its initialisers)");
    case Outcome::timed_out:
      throw LoadFault("the plug-in " + path + " did not finish loading within " + limit +
                      " (the time limit of a call into the plug-in, --timeout); stopped");
    case Outcome::refused:      // this process's own load gives the loader's message
    case Outcome::not_started:  // no child to try it in: loaded here, watched all the same
    case Outcome::loaded:
      break;
  }
  const PluginCall watched = PluginCall::loading(path);
  return std::make_unique<Plugin>(path);
}

}  // namespace hcrhost
