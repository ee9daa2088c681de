#include "hcrhost/plugin.h"

#include <filesystem>

namespace hcrhost {

std::string default_library_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libhcrkin.so";
  return (exe.parent_path().parent_path() / "lib" / "libhcrkin.so").string();
}

}  // namespace hcrhost
