#include "hostlib/allocator.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace hcrhost {

void keep_freed_storage() {
#ifdef __GLIBC__
  static const bool done = [] {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)done;
#endif
}

}  // namespace hcrhost
