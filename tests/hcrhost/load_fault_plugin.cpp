// A library that misbehaves while it is being loaded: its initialiser (a
// constructor the loader runs inside dlopen) does what HCRKIN_LOAD_FAULT
// says, read from the environment:
//   crash  writes through a null pointer (SIGSEGV)
//   abort  calls std::abort (SIGABRT)
//   hang   never returns
//   exit   ends the process with exit status 0, as if all went well
//   else   nothing; the library then loads, and lacks every export
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor, no_sanitize("undefined"))) void misbehave_while_loaded() {
  const char* fault = std::getenv("HCRKIN_LOAD_FAULT");
  if (fault == nullptr) return;
  if (std::strcmp(fault, "crash") == 0) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (std::strcmp(fault, "abort") == 0) {
    std::abort();
  } else if (std::strcmp(fault, "hang") == 0) {
    for (volatile bool forever = true; forever;) {
    }
  } else if (std::strcmp(fault, "exit") == 0) {
    std::exit(0);
  }
}

}  // namespace
