// The plug-in as a simulator loads it: dlopen by path, every export found by
// name with dlsym and held as a pointer of the ABI's function type. The
// library's references to the host services are bound, when it is loaded,
// to the KSV_* functions this executable exports.
#pragma once

#include <string>
#include <vector>

#include "exports.h"

namespace hcrhost {

class Plugin {
 public:
  // Loads the library at `path` (RTLD_NOW: a host service the executable
  // does not provide fails the load, not a later call). Throws
  // std::runtime_error with the loader's message.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const hcrkin::conformance::Exports& exports() const { return exports_; }
  const std::string& path() const { return path_; }
  // Exports the library lacks, by name.
  const std::vector<std::string>& missing() const { return missing_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  hcrkin::conformance::Exports exports_;
  std::vector<std::string> missing_;
};

// The library that belongs with this executable: in a build tree
// <build>/lib/libhcrkin.so beside <build>/bin/hcrhost; in an installed tree
// (where the development link libhcrkin.so may be absent) the library under
// its SONAME in the library directory the installation uses,
// HCRHOST_INSTALLED_LIBRARY relative to hcrhost's own directory.
std::string default_library_path();

}  // namespace hcrhost
