/*
 * Locates the library from where the running executable lies, not from the working directory.
 */
#include "hcrhost/plugin.h"

#include <filesystem>

namespace hcrhost {

std::string default_library_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libhcrkin.so";
  const auto bin = exe.parent_path();
  const auto built = bin.parent_path() / "lib" / "libhcrkin.so";
  if (std::filesystem::exists(built, error)) return built.string();
  // Returned without an existence check; a missing file shows only on loading.
  return (bin / HCRHOST_INSTALLED_LIBRARY).lexically_normal().string();
}

}  // namespace hcrhost
