// The plug-in loaded as a simulator loads it: dlopen by path, every export
// found by name with dlsym and held as a pointer of the ABI's function type
// (exports.h). The library's references to the host services are bound, when
// it is loaded, to the KSV_* functions the host executable exports
// (services.h), never to anything of the library's own.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/exports.h"

namespace hcrkin::hostkit {

// A library that cannot be loaded or lacks exports; the message names the
// library as given and what is wrong.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The dynamic loader refused the file: "cannot load <path>: <reason>", the
// reason being the loader's message about the file as given (a private
// copy's own name never shows).
class LoaderRefusal : public LoadError {
 public:
  LoaderRefusal(const std::string& path, const std::string& reason)
      : LoadError("cannot load " + path + ": " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

class Library {
 public:
  // Loads the library file at `path` with RTLD_NOW | RTLD_LOCAL:
  //   - RTLD_NOW binds every reference of the library at load, the host
  //     services among them, so a host that lacks a service fails here, with
  //     the loader's message naming it, and not at some later call;
  //   - RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  // `path` always names a file: one without a slash is a file of the current
  // directory ("./" is put in front of it), never a name to search for along
  // LD_LIBRARY_PATH, the run paths and the system's directories, where an
  // installed copy could be found in place of the one meant.
  // Exports the library lacks are listed by missing() and left nullptr.
  // Throws LoaderRefusal "cannot load <path>: <the loader's reason>".
  // Unloaded when the Library goes, unless keep_loaded() was called.
  explicit Library(const std::string& path);

  // Loads a private copy of the file at `path`, as above. The loader keeps
  // one instance of a library per file, so a second load of the same path
  // gives the first instance, and the two share the library's static state
  // (each user model's registration record, with its count of initialise
  // requests). A private copy is written to a fresh temporary file (in
  // $TMPDIR, else /tmp) and removed again as soon as it is mapped: each copy
  // is a separate inode and a separate instance, and nothing is left on disk.
  // A private copy is never unloaded: a host's registration service knows a
  // user model by the address of its registration record, and a later copy
  // mapped at an unloaded one's address would pass for it. The mapping is
  // released when the process ends. Throws LoadError ("cannot load <path>:
  // no such file", "not a regular file", "cannot be read", or why the copy
  // could not be written) or LoaderRefusal.
  static Library private_copy(const std::string& path);

  // Keeps the library loaded for the life of the process, whatever becomes
  // of this Library (for the reason private_copy gives).
  void keep_loaded() { kept_ = true; }
  // Unloads the library when the Library goes, a private copy too: for a
  // host that has by then forgotten every address of the copy it knows (its
  // registration service's records), so that a copy mapped at the same place
  // later cannot pass for this one.
  void unload_when_gone() { kept_ = false; }
  bool is_private_copy() const { return private_copy_; }

  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& path() const { return path_; }  // as given
  const Exports& exports() const { return exports_; }
  // The exports the library lacks, by name, in the order of the list.
  const std::vector<std::string>& missing() const { return missing_; }
  // Throws LoadError "<path> lacks the exports <names>" unless all are there.
  const Library& require_all() const;

  // The address of `name` in this library and its own dependencies only
  // (dlsym on its handle), or nullptr.
  void* symbol(const char* name) const;

 private:
  // Loads `file` for the library given as `path`: the loader's messages
  // name `path` where they name `file`.
  Library(const std::string& path, const std::string& file, bool private_copy);

  std::string path_;
  void* handle_ = nullptr;
  Exports exports_;
  std::vector<std::string> missing_;
  bool private_copy_ = false;
  bool kept_ = false;
};

// The name of a signal that ends a plug-in's call or process, with what it
// means ("SIGSEGV (segmentation fault)"); nullptr for one not named here.
// Async-signal-safe: a crash handler may call it.
const char* signal_description(int sig);

// What became of loading a library in a child process (probe_load).
struct LoadProbe {
  enum class Outcome {
    loaded,       // the library loaded (its exports are not looked at)
    refused,      // the loader refused it: `reason` is the loader's message
    crashed,      // a signal ended the child while it loaded: `code`
    exited,       // the child ended itself while it loaded, exit status `code`
    timed_out,    // loading did not finish within the time limit; the child was killed
    not_started,  // no child process: `reason` is the system's
  };
  Outcome outcome = Outcome::loaded;
  int code = 0;
  std::string reason;
};

// Loads the library file at `path` (as Library does) in a child process of
// its own and tells how that went, within `time_limit` seconds. Loading runs
// the library's initialisers (its constructors, _init), which a host cannot
// guard as it guards a call: one that crashes, aborts, ends the process or
// never returns takes the host with it. A host that loads an untrusted
// library probes it first and loads it itself only when the probe loaded.
// What the child's initialisers print on standard output goes to standard
// error. The host process must be single-threaded (the child is a fork).
LoadProbe probe_load(const std::string& path, double time_limit);

}  // namespace hcrkin::hostkit
