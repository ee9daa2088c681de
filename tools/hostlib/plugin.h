// The plug-in as a simulator loads it: the host kit's loader
// (hostkit/loader.h), which loads by path with RTLD_NOW and holds every
// export as a pointer of the ABI's function type. The library's references
// to the host services are bound, when it is loaded, to the KSV_* functions
// this executable exports (host_services.cpp).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

// hcrkin::conformance::Exports, the same type as hostkit::Exports, which
// hcrhost's sources still name so.
#include "conformance/exports.h"
#include "hostkit/loader.h"

namespace hcrhost {

// Plugin(path) loads the library (hostkit::LoadError, a std::runtime_error,
// with the loader's message when it cannot); exports(), path(), missing().
using Plugin = hcrkin::hostkit::Library;

// A library that crashed, hung or ended the process while it was being
// loaded (its initialisers). The message names the library and what
// happened.
class LoadFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the library at `path` for a subcommand that calls it: first in a
// child process of its own (hostkit::probe_load) within `time_limit` seconds,
// so that initialisers that crash, abort, end the process or never return
// end only the child; then, once the child loaded it, in this process,
// watched as a call into the plug-in (plugin_call.h). Throws LoadFault for
// what the child met, hostkit::LoadError when the library cannot be loaded.
// What either means for the process (a message, an exit code) is the front
// end's to say.
std::unique_ptr<Plugin> load_plugin(const std::string& path, double time_limit);

// The library that belongs with this executable: in a build tree
// <build>/lib/libhcrkin.so beside <build>/bin/hcrhost; in an installed tree
// (where the development link libhcrkin.so may be absent) the library under
// its SONAME in the library directory the installation uses,
// HCRHOST_INSTALLED_LIBRARY relative to hcrhost's own directory.
std::string default_library_path();

}  // namespace hcrhost
