// A counting allocator for the whole test program: every malloc, calloc,
// realloc, aligned allocation and operator new made while a counting window
// is open is counted, whoever makes it.
//
// Under AddressSanitizer the sanitizer owns malloc and its relatives, so only
// operator new is replaced and counted there; malloc_counted() says which.
#pragma once

#include <cstdint>

namespace alloc_count {

// Counts while it lives. Windows do not nest.
class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Allocations seen so far in this window.
  std::int64_t allocations() const;
};

// True when malloc and its relatives are counted, false when only operator
// new is (sanitizer builds).
bool malloc_counted();

}  // namespace alloc_count
