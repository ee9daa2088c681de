// Loading a plug-in for the Python package: a private copy of the library
// file, dlopen'd with RTLD_NOW | RTLD_LOCAL, and its six exports found by
// name and held as pointers of the ABI's function types.
//
// Why a copy: the loader keeps one instance of a library per file, so a
// second dlopen of the same path returns the first handle and the two would
// share the library's static state (each user model's registration record,
// with its count of initialise requests). Every Plugin therefore loads its
// own copy, written to a fresh temporary file (in $TMPDIR, else /tmp) and
// removed again as soon as it is mapped: each copy is a separate inode and a
// separate instance, and nothing is left on disk.
//
// A loaded copy is never unloaded. The host's registration service knows a
// user model by the address of its registration record; a later copy mapped
// at an unloaded one's address would pass for it. The mapping is released
// when the process ends.
#pragma once

#include <hcrkin/hcrkin.h>

#include <stdexcept>
#include <string>

#include "hostkit/exports.h"

namespace hcrkin::python {

// The six exports, one pointer of the ABI's type each (ceqn, reqn, geqn,
// rate, deactc, hcrltend), as every host of ours holds them.
using Exports = hcrkin::hostkit::Exports;

// A library that cannot be read or loaded, or that lacks an export.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedPlugin {
 public:
  // copy: load a private copy of the file (the default of the package);
  // false loads the file itself, sharing its state with every other load of
  // the same path in the process. Throws LoadError.
  LoadedPlugin(const std::string& path, bool copy);
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  const Exports& exports() const { return exports_; }
  const std::string& path() const { return path_; }
  bool private_copy() const { return copy_; }

 private:
  std::string path_;
  bool copy_;
  Exports exports_;
};

}  // namespace hcrkin::python
