// How the process's allocator treats the storage a bed solve frees.
#pragma once

namespace hcrhost {

// A bed allocates its matrix, factors and vectors (a few MB at 100 stages,
// tens of MB at 1000) and frees temporaries at every Newton iteration and
// the rest when it is solved. glibc's allocator would serve the largest
// blocks by mmap and hand the freed top of each thread's heap back to the
// kernel, so that the next iteration, or the next case of a sweep, faults its
// pages in again (about 1100 page faults a case at 100 stages, each under the
// memory-map lock that all the threads share; with eight threads a seventh of
// a sweep's processor time; a quarter of `hcrhost run` at 1000 stages). Kept
// instead, freed storage serves the next request. The process keeps at most
// what its busiest moment used. The setting is the process's: a front end
// makes it once (hcrhost at start, a study before its first case). Nothing
// where the C library is not glibc.
void keep_freed_storage();

}  // namespace hcrhost
