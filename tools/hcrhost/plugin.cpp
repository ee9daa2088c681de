#include "plugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace hcrhost {

Plugin::Plugin(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + path + ": " +
                             (why != nullptr ? why : "unknown error"));
  }
  for (auto name : hcrkin::conformance::kExportNames) {
    const std::string n(name);
    void* address = dlsym(handle_, n.c_str());
    if (address == nullptr) {
      missing_.push_back(n);
    } else {
      hcrkin::conformance::bind_export(exports_, name, address);
    }
  }
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string default_library_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libhcrkin.so";
  const auto bin = exe.parent_path();
  const auto built = bin.parent_path() / "lib" / "libhcrkin.so";
  if (std::filesystem::exists(built, error)) return built.string();
  return (bin / HCRHOST_INSTALLED_LIBRARY).lexically_normal().string();
}

}  // namespace hcrhost
