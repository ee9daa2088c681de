/*
 * Replaces the program's allocation functions with versions that pass through note() and then
 * forward to the real allocator. A Window turns counting on and off through two process-wide
 * atomics, so allocations from any thread are counted while one is open. Outside AddressSanitizer
 * builds both the C functions and operator new are replaced; under it only operator new is, on top
 * of the sanitizer's malloc.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HCRKIN_ALLOC_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HCRKIN_ALLOC_UNDER_ASAN 1
#endif
#endif

namespace alloc_count {
namespace {

// Both atomics are constant-initialised, so a malloc made before main or during static
// initialisation finds them ready.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> count{0};

// Runs inside malloc itself, so it must not allocate: that would recurse.
void note() {
  if (counting.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Window::Window() {
  // The count is zeroed before counting starts; the reverse order could erase an allocation made
  // in between.
  count.store(0);
  counting.store(true);
}

// Only stops the counting; the total stays until the next Window zeroes it.
Window::~Window() { counting.store(false); }

std::int64_t Window::allocations() const { return count.load(); }

}  // namespace alloc_count

#if !defined(HCRKIN_ALLOC_UNDER_ASAN)

// glibc's allocator under its own names: the replacements below count and
// forward to it, and operator new uses it directly so that one allocation is
// counted once.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  alloc_count::note();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  alloc_count::note();
  return __libc_calloc(n, size);
}
// Each call counts as one, even if the block shrinks or stays in place.
void* realloc(void* p, std::size_t size) {
  alloc_count::note();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  alloc_count::note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  alloc_count::note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  alloc_count::note();
  void* p = __libc_memalign(alignment, size);
  // The error is the return value, and *out is left as it was.
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace {
// A zero size becomes 1, because operator new must return a non-null pointer even for an empty
// request.
void* raw_allocate(std::size_t size) { return __libc_malloc(size ? size : 1); }
void* raw_allocate(std::size_t size, std::size_t alignment) {
  return __libc_memalign(alignment, size ? size : 1);
}
void raw_free(void* p) { __libc_free(p); }
}  // namespace

bool alloc_count::malloc_counted() { return true; }

#else

namespace {
void* raw_allocate(std::size_t size) { return std::malloc(size ? size : 1); }
void* raw_allocate(std::size_t size, std::size_t alignment) {
  // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 20 bytes at
  // alignment 16 give 35 / 16 * 16 = 32.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void raw_free(void* p) { std::free(p); }
}  // namespace

bool alloc_count::malloc_counted() { return false; }

#endif

namespace {

void* counted_new(std::size_t size) {
  // Counted before the attempt, so a failed request counts too.
  alloc_count::note();
  if (void* p = raw_allocate(size)) return p;
  throw std::bad_alloc();
}

void* counted_new(std::size_t size, std::align_val_t alignment) {
  alloc_count::note();
  if (void* p = raw_allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
// The nothrow forms bypass counted_new, which throws, and hand a null result to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  alloc_count::note();
  return raw_allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  alloc_count::note();
  return raw_allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_new(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_new(size, alignment);
}
// Every delete form can share raw_free, since plain and aligned blocks come from the same
// underlying allocator. Frees are never counted.
void operator delete(void* p) noexcept { raw_free(p); }
void operator delete[](void* p) noexcept { raw_free(p); }
void operator delete(void* p, std::size_t) noexcept { raw_free(p); }
void operator delete[](void* p, std::size_t) noexcept { raw_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { raw_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { raw_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { raw_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { raw_free(p); }
