// What the recording library's wrappers share (recorder.cpp wraps the
// exports, recorded_services.cpp the host services): the equations and the
// services under the internal names of the second build, and the record of
// the call in progress on this thread.
#pragma once

#include <hcrkin/hcrkin.h>
#include <hcrkin/hcrkin_host.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "describe/footprint.h"
#include "hostkit/export_list.h"
#include "trace/call.h"
#include "trace/sink.h"

#define HCRKIN_TRACE_INTERNAL __attribute__((visibility("hidden")))

// The equations under their internal names (hcrkin_traced_QW_HCR_UKINGEQN,
// ...), and the services they call in place of the host's
// (hcrkin_trace_KSV_DLN, ...), as tools/trace/CMakeLists.txt renames them.
extern "C" {
#define HCRKIN_TRACE_DECLARE_EQUATIONS(name, type, family, id, member) \
  HCRKIN_TRACE_INTERNAL type hcrkin_traced_##name;
HCRKIN_EXPORT_LIST(HCRKIN_TRACE_DECLARE_EQUATIONS)
#undef HCRKIN_TRACE_DECLARE_EQUATIONS
#define HCRKIN_TRACE_DECLARE_SERVICE(name, type, id) HCRKIN_TRACE_INTERNAL type hcrkin_trace_##name;
HCRKIN_SERVICE_LIST(HCRKIN_TRACE_DECLARE_SERVICE)
#undef HCRKIN_TRACE_DECLARE_SERVICE
}

namespace hcrkin::trace {

using describe::Footprint;

// What the reactor block's footprint depends on: the request kind, N and
// four entries of R.
struct ReactorKey {
  char request = 0;
  std::int64_t n = 0, r2 = 0, r3 = 0, r7 = 0, r8 = 0;
  bool operator==(const ReactorKey&) const = default;
};
ReactorKey reactor_key(char request, std::int64_t n, const std::int64_t* r);

// The reactor block's footprint for one layout, and which of the positions
// it reads it also writes: 'I' of a layout that places block variables on
// flows or parameters reads such a position before it writes it.
struct ReactorFootprint {
  Footprint footprint;
  std::vector<std::size_t> overlap;  // indices into footprint.reads
};

// A host calls the block with the same few layouts over and over.
class ReactorFootprints {
 public:
  const ReactorFootprint& get(const ReactorKey& key, const std::int64_t* r);

 private:
  struct Entry {
    bool valid = false;
    ReactorKey key{};
    ReactorFootprint footprint;
  };
  std::array<Entry, 4> entries_{};
  std::size_t next_ = 0;
};

// The reactor block's inputs as the block reads them: after its unit
// services have answered (a host may change X, N or R from inside one) and,
// for the positions the call also writes, before it writes them.
struct BlockInputs {
  const char* request = nullptr;
  const std::int64_t* n = nullptr;
  const std::int64_t* r = nullptr;
  const double* x = nullptr;
  ReactorKey key{};        // at the last look
  bool requested = false;  // a request the block answers, at the last look
  std::vector<double> overlap_values;
};

// Working storage of one call, reused from call to call.
struct Scratch {
  Call call;
  Footprint footprint;  // of the current call, except for the reactor block
  ReactorFootprints reactor;
  BlockInputs block;
};

// One call of an export, from its wrapper's entry to its return: the record
// being filled, and the thread's chain of calls in progress (a host may call
// the library again from inside a service).
class Recording {
 public:
  explicit Recording(Export e) noexcept {
    // Not recording: nothing more than this test, not even a thread-local.
    if (Sink::instance().active()) begin(e);
  }
  ~Recording() {
    if (linked_) end();
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The innermost call in progress on this thread, or nullptr.
  static Recording* current();

  bool active() const { return scratch_ != nullptr; }

  // Runs a capture step; whatever it throws stays here and marks the record
  // incomplete.
  template <class Step>
  void capture(Step&& step) noexcept {
    if (!scratch_) return;
    try {
      step(*scratch_);
    } catch (...) {
      failed_ = true;
    }
  }

  // Calls the equations, timing them. Whatever the host's services throw
  // through the library passes on to the host, as it would without the
  // recorder; the record of the call is then dropped.
  template <class Forward>
  void forward(Forward&& f) {
    const std::int64_t start = scratch_ ? monotonic_ns() : 0;
    f();
    if (!scratch_) return;
    const std::int64_t end = monotonic_ns();
    scratch_->call.start_ns = Sink::instance().since_opening(start);
    scratch_->call.duration_ns = static_cast<std::uint64_t>(end - start);
  }

  // Hands the record to the sink.
  void finish() noexcept {
    if (scratch_) complete();
  }

  // Begins the note of a host-service call; nullptr when not recording.
  ServiceRecord* begin_service(Service s) noexcept;
  void service_failed() noexcept { failed_ = true; }
  // Called when a host service this call made has answered.
  void service_answered() noexcept {
    if (after_service != nullptr) after_service(*this);
  }
  // The call cannot be recorded whole: it is kept for the count only.
  void incomplete() noexcept { failed_ = true; }

  // What the service wrappers relate pointers to.
  const double* x = nullptr;
  std::array<const void*, 3> host{};  // the reactor block's arguments 12, 13, 14
  const double* xm = nullptr;
  bool evaluated = false;  // a user model made its "SPAR" query
  void (*after_service)(Recording&) = nullptr;

 private:
  void begin(Export e) noexcept;
  void end() noexcept;
  void complete() noexcept;

  Recording* outer_ = nullptr;
  bool linked_ = false;
  std::unique_ptr<Scratch> scratch_;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------
// Capture helpers
// ---------------------------------------------------------------------------

// The four requests of the equation callbacks.
bool is_request(char request);

void add_argument(Call& c, Argument a, std::int64_t value);

// The byte of a logical flag that the library reads.
std::uint8_t first_byte(const void* flag);

// The index-record entries a call reads: R(entry) for each.
void read_entries(Call& c, const std::int64_t* r, const std::vector<int>& entries);

// X at `positions` (1-based).
void read_values(Values& v, const double* x, const std::vector<std::int64_t>& positions);

// The outputs of an equation callback that the request writes. `equations`
// is the length of F when the request wrote it (0: it did not); irow is
// nullptr for the rate equation, which has no row array.
void capture_outputs(Scratch& s, char request, const std::int64_t* nz, const double* f,
                     std::size_t equations, const std::int64_t* irow, const std::int64_t* jcol,
                     const double* jval, const double* x, const Footprint& footprint);

// The residual count of a user model's evaluation.
std::size_t model_residuals(Export e);

// A text a service received, cut to max_text_capture.
std::string text_of(const char* text, std::int64_t length);

// Which of the reactor block's host arguments a pointer is; `own` is the
// argument position the service receives it in, checked first.
Pointer classify(const void* p, int own);

// The reactor block: looks at the inputs the block will read (BlockInputs),
// at its entry and whenever one of its unit services has answered.
void look_at_block_inputs(Scratch& s);

// Runs the user models' capture of XM, once their "SPAR" query has
// answered: the evaluation reads XM right after it.
void capture_model_inputs(Recording& rec);

}  // namespace hcrkin::trace
