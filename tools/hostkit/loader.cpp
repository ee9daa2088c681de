#include "hostkit/loader.h"

#include <dlfcn.h>

#include <utility>

namespace hcrkin::hostkit {

Library::Library(const std::string& path) : path_(path) {
  if (path.empty()) throw LoadError("cannot load a library: no path given");
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw LoadError("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  for (std::string_view name : export_names) {
    const std::string n(name);
    void* address = dlsym(handle_, n.c_str());
    if (address == nullptr) {
      missing_.push_back(n);
    } else {
      bind_export(exports_, name, address);
    }
  }
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      exports_(std::exchange(other.exports_, {})),
      missing_(std::move(other.missing_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    exports_ = std::exchange(other.exports_, {});
    missing_ = std::move(other.missing_);
  }
  return *this;
}

const Library& Library::require_all() const {
  if (missing_.empty()) return *this;
  std::string names;
  for (const auto& m : missing_) names += " " + m;
  throw LoadError(path_ + " lacks the exports" + names);
}

void* Library::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace hcrkin::hostkit
