#include "loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace hcrkin::python {

namespace {

std::string system_message(int error) { return std::strerror(error); }

// Replaces every occurrence of the temporary copy's name in a loader message
// by the file the caller named.
std::string in_terms_of(std::string message, const std::string& copy, const std::string& path) {
  if (copy.empty()) return message;
  for (std::size_t at = message.find(copy); at != std::string::npos;
       at = message.find(copy, at + path.size())) {
    message.replace(at, copy.size(), path);
  }
  return message;
}

// Writes a copy of `path` to a new temporary file and returns its name.
std::string private_copy_of(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    throw LoadError("cannot load " + path + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw LoadError("cannot load " + path + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError("cannot load " + path + ": cannot be read");

  const char* tmpdir = std::getenv("TMPDIR");
  std::string name =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/hcrkin-plugin-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    throw LoadError("cannot load " + path + ": cannot create a private copy in " +
                    name.substr(0, name.rfind('/')) + ": " + system_message(errno));
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  int write_error = 0;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t done = 0; done < got;) {
      const ssize_t n = write(fd, buffer.data() + done, got - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (ok && in.bad()) ok = false;
  if (close(fd) != 0 && ok) {
    write_error = errno;
    ok = false;
  }
  if (!ok) {
    unlink(name.c_str());
    throw LoadError("cannot load " + path + ": writing its private copy " + name + " failed" +
                    (write_error != 0 ? ": " + system_message(write_error) : std::string()));
  }
  return name;
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path, bool copy) : path_(path), copy_(copy) {
  // A name without a slash is a file of the current directory, as for
  // every host of ours: dlopen would look it up along the library search
  // path and could find an installed library in place of the one meant.
  const std::string file =
      copy ? private_copy_of(path) : (path.find('/') == std::string::npos ? "./" + path : path);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping holds the copy from now on; its name is no longer needed.
  if (copy) unlink(file.c_str());
  if (handle == nullptr) {
    const char* why = dlerror();
    throw LoadError("cannot load " + path + " as a plug-in: " +
                    in_terms_of(why != nullptr ? why : "unknown error", copy ? file : "", path));
  }

  // Each export by its name in the export list; dlsym answers data
  // addresses, the list gives each export's type.
  std::string missing;
#define HCRKIN_PYTHON_FIND(name, type, family, id, member)         \
  exports_.member = reinterpret_cast<type*>(dlsym(handle, #name)); \
  if (exports_.member == nullptr) {                                \
    missing += std::string(missing.empty() ? "" : ", ") + #name;   \
  }
  HCRKIN_EXPORT_LIST(HCRKIN_PYTHON_FIND)
#undef HCRKIN_PYTHON_FIND
  if (!missing.empty()) {
    // Nothing of it has been called yet, so this library may go again.
    dlclose(handle);
    exports_ = Exports{};
    throw LoadError(path + " is not an hcrkin plug-in: it lacks the export" +
                    (missing.find(',') != std::string::npos ? "s " : " ") + missing);
  }
  // The handle is kept for the life of the process (loader.h).
}

}  // namespace hcrkin::python
