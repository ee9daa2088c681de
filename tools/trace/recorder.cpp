// libhcrkin-trace.so: the library's six exports, recording every call.
//
// The equations are the library's own sources compiled a second time with
// their exports renamed (QW_HCR_UKINGEQN -> hcrkin_traced_QW_HCR_UKINGEQN,
// ...) and their host-service references redirected (KSV_DLN ->
// hcrkin_trace_KSV_DLN, ...); see tools/trace/CMakeLists.txt. This file
// defines the real export names, which capture what the call reads, forward
// it to the equations and capture what they answered, and the redirected
// host services, which note each service call with the host's answers and
// forward it to the real KSV_* of the host process. Everything but the six
// exports is hidden, and the real KSV_* stay undefined, as in libhcrkin.so.
//
// With HCRKIN_TRACE unset (or empty) nothing is recorded and every call only
// forwards. Otherwise the variable names the trace file, which is created
// (or truncated) at the first call; "%p" in it stands for the process id.
// Each call appends one record with a single write(2), so the file holds
// every completed call even when the host process dies afterwards.
//
// What is read from the host's arrays follows what the equations read (the
// call footprints of tools/describe, derived from the block's and the rate
// equation's own structure listings): the recorder never touches a position
// or an argument that the call itself does not.
#include <fcntl.h>
#include <hcrkin/hcrkin.h>
#include <hcrkin/hcrkin_host.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "call.h"
#include "codec.h"
#include "footprint.h"
#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block.h"
#include "reader.h"

#define HCRKIN_TRACE_INTERNAL __attribute__((visibility("hidden")))

// The equations under their internal names, and the redirected services.
extern "C" {
HCRKIN_TRACE_INTERNAL hcrkin_ukinceqn_fn hcrkin_traced_QW_HCR_UKINCEQN;
HCRKIN_TRACE_INTERNAL hcrkin_ukinreqn_fn hcrkin_traced_QW_HCR_UKINREQN;
HCRKIN_TRACE_INTERNAL hcrkin_ukingeqn_fn hcrkin_traced_QW_HCR_UKINGEQN;
HCRKIN_TRACE_INTERNAL hcrkin_ukinrate_fn hcrkin_traced_QW_HCR_UKINRATE;
HCRKIN_TRACE_INTERNAL hcrkin_user_model_fn hcrkin_traced_DEACTC;
HCRKIN_TRACE_INTERNAL hcrkin_user_model_fn hcrkin_traced_HCRLTEND;

HCRKIN_TRACE_INTERNAL ksv_eucindex_fn hcrkin_trace_KSV_EUCINDEX;
HCRKIN_TRACE_INTERNAL ksv_eucdef_fn hcrkin_trace_KSV_EUCDEF;
HCRKIN_TRACE_INTERNAL ksv_eucconv_fn hcrkin_trace_KSV_EUCCONV;
HCRKIN_TRACE_INTERNAL ksv_dln_fn hcrkin_trace_KSV_DLN;
HCRKIN_TRACE_INTERNAL ksv_int_fn hcrkin_trace_KSV_INT;
HCRKIN_TRACE_INTERNAL ksv_char_fn hcrkin_trace_KSV_CHAR;
HCRKIN_TRACE_INTERNAL ksv_modlinit_fn hcrkin_trace_KSV_MODLINIT;
}

namespace hcrkin::trace {
namespace {

using describe::Footprint;

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t wall_clock_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ---------------------------------------------------------------------------
// The trace file
// ---------------------------------------------------------------------------

// The process's trace file. Records are encoded and written under one mutex,
// in the order the calls complete; the encoder's state (codec.h) follows the
// same order as the file.
class Sink {
 public:
  static Sink& instance() {
    static Sink sink;
    return sink;
  }

  bool active() const { return active_.load(std::memory_order_acquire); }
  std::uint64_t since_opening(std::int64_t monotonic) const {
    return static_cast<std::uint64_t>(monotonic - origin_);
  }

  void append(const Call& call) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active()) return;
    try {
      record_.assign(record_frame_size, 0);
      encoder_.encode(call, record_);
    } catch (...) {
      // The encoder's state may have moved past what the file holds, so no
      // later record could be read: stop here.
      stop("out of memory while encoding a record", 0);
      return;
    }
    const std::size_t body = record_.size() - record_frame_size;
    if (body > max_record_body) {
      stop("a record too long for the trace format", 0);
      return;
    }
    const std::uint32_t checksum = crc32c(record_.data() + record_frame_size, body);
    for (int i = 0; i < 4; ++i) {
      record_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
      record_[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(checksum >> (8 * i));
    }
    if (!write_all(record_.data(), record_.size())) stop("cannot write the trace file", errno);
  }

 private:
  Sink() {
    const char* setting = std::getenv("HCRKIN_TRACE");
    if (setting == nullptr || *setting == '\0') return;
    try {
      path_ = expand(setting);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        report("cannot create the trace file", errno);
        return;
      }
      origin_ = monotonic_ns();
      Header header;
      header.version = format_version;
      header.opened_unix_ns = wall_clock_ns();
      header.opened_monotonic_ns = origin_;
      header.process = static_cast<std::uint32_t>(::getpid());
      header.library = "hcrkin " HCRKIN_VERSION;
      const std::vector<std::uint8_t> bytes = encode_header(header);
      if (!write_all(bytes.data(), bytes.size())) {
        report("cannot write the trace file", errno);
        return;
      }
      active_.store(true, std::memory_order_release);
    } catch (...) {
      report("out of memory while opening the trace file", 0);
    }
  }

  ~Sink() {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.store(false, std::memory_order_release);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // "%p" stands for the process id, so that several processes can trace at
  // once under one setting.
  static std::string expand(const char* setting) {
    std::string out;
    for (const char* c = setting; *c != '\0'; ++c) {
      if (c[0] == '%' && c[1] == 'p') {
        out += std::to_string(::getpid());
        ++c;
      } else {
        out += *c;
      }
    }
    return out;
  }

  bool write_all(const std::uint8_t* data, std::size_t n) noexcept {
    while (n > 0) {
      const ssize_t k = ::write(fd_, data, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      data += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  void report(const char* what, int error) const noexcept {
    std::fprintf(stderr, "libhcrkin-trace: %s %s%s%s; not recording\n", what, path_.c_str(),
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
  }

  void stop(const char* what, int error) noexcept {
    report(what, error);
    active_.store(false, std::memory_order_release);
  }

  std::mutex mutex_;
  std::atomic<bool> active_{false};
  std::string path_;
  int fd_ = -1;
  std::int64_t origin_ = 0;
  Encoder encoder_;
  std::vector<std::uint8_t> record_;
};

// ---------------------------------------------------------------------------
// Per-call working storage, reused from call to call
// ---------------------------------------------------------------------------

// The reactor block's footprint depends on the request kind, N and four
// entries of R only; a host calls with the same few layouts over and over.
class ReactorFootprints {
 public:
  const Footprint& get(char request, std::int64_t n, const std::int64_t* r) {
    const Key key{request == 'I' ? 'I' : request, n, r[1], r[2], r[6], r[7]};
    for (auto& e : entries_) {
      if (e.valid && e.key == key) return e.footprint;
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.valid = false;
    e.footprint = describe::reactor_footprint(request, n, r);
    e.key = key;
    e.valid = true;
    return e.footprint;
  }

 private:
  struct Key {
    char request;
    std::int64_t n, r2, r3, r7, r8;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    bool valid = false;
    Key key{};
    Footprint footprint;
  };
  std::array<Entry, 4> entries_{};
  std::size_t next_ = 0;
};

struct Scratch {
  Call call;
  Footprint footprint;  // of the current call, except for the reactor block
  ReactorFootprints reactor;
};

// Scratch areas are taken for a call and given back after it; a thread
// calling in a loop gets the same one back, footprint cache included.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }
  std::unique_ptr<Scratch> take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    return std::make_unique<Scratch>();
  }
  void give(std::unique_ptr<Scratch> s) noexcept {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(s));
    } catch (...) {
      // dropped: freed by the unique_ptr
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Scratch>> free_;
};

std::atomic<std::uint64_t> thread_counter{0};
// Plain thread-locals only: an object with a destructor here would keep the
// loader from unloading the library on dlclose, and a host that reloads it
// would then find the user models' registration records of the first load.
thread_local std::uint64_t thread_number = 0;

// ---------------------------------------------------------------------------
// One call
// ---------------------------------------------------------------------------

class Recording;
thread_local Recording* current_recording = nullptr;

class Recording {
 public:
  explicit Recording(Export e) noexcept {
    // Not recording: nothing more than this test, not even a thread-local.
    if (!Sink::instance().active()) return;
    // Linked even without a scratch area, so that the services of this call
    // are never noted in the record of an outer one.
    outer_ = current_recording;
    current_recording = this;
    linked_ = true;
    try {
      scratch_ = Pool::instance().take();
    } catch (...) {
      return;
    }
    Call& c = scratch_->call;
    c.clear();
    c.export_id = e;
    if (thread_number == 0) thread_number = ++thread_counter;
    c.thread = thread_number;
    for (const Recording* r = outer_; r != nullptr; r = r->outer_) ++c.depth;
    if (c.depth > 0) c.flags |= flag_nested;
  }

  ~Recording() {
    if (!linked_) return;
    current_recording = outer_;
    if (scratch_) Pool::instance().give(std::move(scratch_));
  }

  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  static Recording* current() { return current_recording; }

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

  void finish() noexcept {
    if (!scratch_) return;
    Call& c = scratch_->call;
    // No array longer than a reader accepts (an N of millions of extra
    // components): such a call is kept for the count only.
    for (std::size_t n : {c.reads.size(), c.writes.size(), c.f.size(), c.irow.size(), c.jcol.size(),
                          c.jval.size(), c.services.size()}) {
      if (n > max_array_length) failed_ = true;
    }
    if (failed_) {
      // Keep what identifies the call; drop the arrays, which may be half
      // filled.
      c.arguments.clear();
      c.index_entries.clear();
      c.reads.clear();
      c.writes.clear();
      c.outputs = 0;
      c.f.clear();
      c.irow.clear();
      c.jcol.clear();
      c.jval.clear();
      c.services.clear();
      c.flags |= flag_incomplete;
    }
    Sink::instance().append(c);
  }

  // Begins the note of a host-service call; nullptr when not recording.
  ServiceCall* begin_service(Service s) noexcept {
    if (!scratch_ || failed_) return nullptr;
    try {
      ServiceCall& call = scratch_->call.services.emplace_back();
      call.service = s;
      return &call;
    } catch (...) {
      failed_ = true;
      return nullptr;
    }
  }
  void service_failed() noexcept { failed_ = true; }

  // What the service wrappers relate pointers to.
  const double* x = nullptr;
  std::array<const void*, 3> host{};  // the reactor block's arguments 12, 13, 14
  const double* xm = nullptr;
  bool evaluated = false;  // a user model made its "SPAR" query

 private:
  Recording* outer_ = nullptr;
  bool linked_ = false;
  std::unique_ptr<Scratch> scratch_;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------
// Capture helpers
// ---------------------------------------------------------------------------

bool is_request(char request) {
  return request == 'R' || request == 'I' || request == 'S' || request == 'J';
}

void add_argument(Call& c, Argument a, std::int64_t value) { c.arguments.push_back({a, value}); }

std::uint8_t first_byte(const void* flag) { return *static_cast<const unsigned char*>(flag); }

void read_entries(Call& c, const std::int64_t* r, const std::vector<int>& entries) {
  for (int e : entries) c.index_entries.push_back({e, r[e - 1]});
}

void read_values(Values& v, const double* x, const std::vector<std::int64_t>& positions) {
  v.positions.assign(positions.begin(), positions.end());
  v.values.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) v.values[i] = x[positions[i] - 1];
}

// The outputs of an equation callback that the request writes. `equations`
// is the length of F when the request wrote it (0: it did not); irow is
// nullptr for the rate equation, which has no row array.
void capture_outputs(Scratch& s, char request, const std::int64_t* nz, const double* f,
                     std::size_t equations, const std::int64_t* irow, const std::int64_t* jcol,
                     const double* jval, const double* x, const Footprint& footprint) {
  Call& c = s.call;
  c.nz = *nz;
  c.outputs |= output_nz;
  const bool listing = c.nz >= 0 && static_cast<std::uint64_t>(c.nz) <= max_array_length;
  const auto count = listing ? static_cast<std::size_t>(c.nz) : 0;
  switch (request) {
    case 'R':
      if (equations > 0) {
        c.f.assign(f, f + equations);
        c.outputs |= output_f;
      }
      return;
    case 'I':
      read_values(c.writes, x, footprint.writes);
      return;
    case 'S':
      if (!listing) {
        c.flags |= flag_incomplete;
        return;
      }
      if (irow != nullptr) {
        c.irow.assign(irow, irow + count);
        c.outputs |= output_irow;
      }
      c.jcol.assign(jcol, jcol + count);
      c.outputs |= output_jcol;
      return;
    case 'J':
      if (!listing) {
        c.flags |= flag_incomplete;
        return;
      }
      c.jval.assign(jval, jval + count);
      c.outputs |= output_jval;
      return;
    default:
      return;
  }
}

// The residual counts of the two user models' evaluations.
std::size_t model_residuals(Export e) {
  return static_cast<std::size_t>(e == Export::deactc ? models::deactivation::residual_count
                                                      : models::light_ends::fractions);
}

std::string text_of(const char* text, std::int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(std::min(length, max_text_capture)));
}

// Which of the reactor block's host arguments a pointer is; `own` is the
// argument position the service receives it in, checked first.
Pointer classify(const void* p, int own) {
  if (p == nullptr) return Pointer::null;
  const Recording* r = Recording::current();
  if (r == nullptr) return Pointer::other;
  const auto i = static_cast<std::size_t>(own - 12);
  if (p == r->host[i]) return static_cast<Pointer>(own);
  for (std::size_t k = 0; k < 3; ++k) {
    if (p == r->host[k]) return static_cast<Pointer>(12 + k);
  }
  return Pointer::other;
}

// Runs the user models' capture of XM, once their "SPAR" query has
// answered: the evaluation reads XM right after it.
void capture_model_inputs(Recording& rec) {
  rec.capture([&](Scratch& s) {
    if (rec.evaluated || rec.xm == nullptr) return;
    rec.evaluated = true;
    const auto name = export_name(s.call.export_id);
    read_values(s.call.reads, rec.xm, describe::model_inputs_loaded(name));
  });
}

void user_model(Export e, hcrkin_user_model_fn* model, const void* a1, const void* a2,
                const double* xm, double* fm, int64_t* iflag) {
  Recording rec(e);
  rec.capture([&](Scratch& s) {
    add_argument(s.call, Argument::iflag, *iflag);
    rec.xm = xm;
  });
  rec.forward([&] { model(a1, a2, xm, fm, iflag); });
  rec.capture([&](Scratch& s) {
    s.call.iflag = *iflag;
    s.call.outputs |= output_iflag;
    if (rec.evaluated) {
      s.call.f.assign(fm, fm + model_residuals(e));
      s.call.outputs |= output_f;
    }
  });
  rec.finish();
}

}  // namespace
}  // namespace hcrkin::trace

using hcrkin::trace::add_argument;
using hcrkin::trace::Argument;
using hcrkin::trace::capture_outputs;
using hcrkin::trace::Export;
using hcrkin::trace::is_request;
using hcrkin::trace::read_entries;
using hcrkin::trace::read_values;
using hcrkin::trace::Recording;
using hcrkin::trace::Scratch;
using hcrkin::trace::Service;
using hcrkin::trace::ServiceCall;

// ---------------------------------------------------------------------------
// The six exports
// ---------------------------------------------------------------------------

extern "C" void QW_HCR_UKINCEQN(const char* request, const void* a2, const void* a3, const void* a4,
                                const int64_t* r, double* x, const void* a7, double* f,
                                double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  Recording rec(Export::ukinceqn);
  const char req = *request;
  rec.capture([&](Scratch& s) {
    s.call.request = static_cast<std::uint8_t>(req);
    s.footprint = {};
    if (!is_request(req)) return;
    s.footprint = hcrkin::describe::equality_footprint(req, r);
    read_entries(s.call, r, s.footprint.record_entries);
    read_values(s.call.reads, x, s.footprint.reads);
  });
  rec.forward([&] {
    hcrkin_traced_QW_HCR_UKINCEQN(request, a2, a3, a4, r, x, a7, f, jval, nz, irow, jcol);
  });
  rec.capture(
      [&](Scratch& s) { capture_outputs(s, req, nz, f, 1, irow, jcol, jval, x, s.footprint); });
  rec.finish();
}

extern "C" void QW_HCR_UKINREQN(const char* request, const void* a2, const void* a3, const void* a4,
                                const void* a5, const int64_t* r, double* x, const void* a8,
                                double* f, double* jval, int64_t* nz, int64_t* irow,
                                int64_t* jcol) {
  Recording rec(Export::ukinreqn);
  const char req = *request;
  rec.capture([&](Scratch& s) {
    s.call.request = static_cast<std::uint8_t>(req);
    s.footprint = {};
    if (!is_request(req)) return;
    s.footprint = hcrkin::describe::product_footprint(req, r);
    read_entries(s.call, r, s.footprint.record_entries);
    read_values(s.call.reads, x, s.footprint.reads);
  });
  rec.forward([&] {
    hcrkin_traced_QW_HCR_UKINREQN(request, a2, a3, a4, a5, r, x, a8, f, jval, nz, irow, jcol);
  });
  rec.capture(
      [&](Scratch& s) { capture_outputs(s, req, nz, f, 1, irow, jcol, jval, x, s.footprint); });
  rec.finish();
}

extern "C" void QW_HCR_UKINGEQN(const char* request, const void* a2, const int64_t* n,
                                const int64_t* r, double* x, const void* a6, double* f,
                                double* jval, int64_t* nz, int64_t* irow, int64_t* jcol,
                                void* host12, void* host13, void* host14) {
  Recording rec(Export::ukingeqn);
  rec.x = x;
  rec.host = {host12, host13, host14};
  rec.forward([&] {
    hcrkin_traced_QW_HCR_UKINGEQN(request, a2, n, r, x, a6, f, jval, nz, irow, jcol, host12, host13,
                                  host14);
  });
  // The block reads its request, N, R and X only after the unit services
  // have answered, and no request writes a position it reads ('I' reads the
  // flows, parameters and pressure and writes the block variables), so the
  // recorder takes all of them after the call: they are what the block read,
  // even when the host re-entered the library from a unit service.
  const char req = *request;
  rec.capture([&](Scratch& s) {
    s.call.request = static_cast<std::uint8_t>(req);
    static const hcrkin::describe::Footprint none;
    const hcrkin::describe::Footprint* footprint = &none;
    if (is_request(req)) {
      add_argument(s.call, Argument::n, *n);
      footprint = &s.reactor.get(req, *n, r);
      read_entries(s.call, r, footprint->record_entries);
      read_values(s.call.reads, x, footprint->reads);
    }
    capture_outputs(s, req, nz, f, static_cast<std::size_t>(hcrkin::reactor::equation_count), irow,
                    jcol, jval, x, *footprint);
  });
  rec.finish();
}

extern "C" void QW_HCR_UKINRATE(const char* request, const void* a2, const void* a3, const void* a4,
                                const int64_t* irxn, const void* lrev, const void* lrevr,
                                const void* a8, const int64_t* icomp, const double* rpar,
                                const void* a11, const int64_t* iprod, const void* a13,
                                const int64_t* r, const double* x, double* f, double* jval,
                                int64_t* nz, int64_t* jcol) {
  Recording rec(Export::ukinrate);
  const char req = *request;
  bool rated = false;  // 'R' with a reaction number the equation knows writes F(1)
  rec.x = x;
  rec.capture([&](Scratch& s) {
    s.call.request = static_cast<std::uint8_t>(req);
    s.footprint = {};
    if (req != 'R' && req != 'S' && req != 'J') return;
    hcrkin::describe::RateCall call{*irxn, false, false, 0, 0, 0, r};
    add_argument(s.call, Argument::irxn, call.irxn);
    const hcrkin::rates::RateGroup* group = hcrkin::rates::find_group(call.irxn);
    if (group == nullptr) return;
    rated = req == 'R';
    call.a1 = icomp[0];
    call.a2 = icomp[1];
    add_argument(s.call, Argument::icomp1, call.a1);
    add_argument(s.call, Argument::icomp2, call.a2);
    // Only a reaction with a reverse term reads LREV; the residual reads LREVR
    // only when LREV holds; IPROD(1) and RPAR(2) belong to the reversible
    // form.
    if (group->reverse_term) {
      const std::uint8_t byte = hcrkin::trace::first_byte(lrev);
      add_argument(s.call, Argument::lrev, byte);
      call.lrev = (byte & 1) != 0;
      if (req == 'R' && call.lrev) {
        const std::uint8_t second = hcrkin::trace::first_byte(lrevr);
        add_argument(s.call, Argument::lrevr, second);
        call.lrevr = (second & 1) != 0;
      }
    }
    const bool reverse_term = call.lrev && (req != 'R' || call.lrevr);
    if (reverse_term) {
      call.b = iprod[0];
      add_argument(s.call, Argument::iprod1, call.b);
      if (req != 'S') {
        add_argument(s.call, Argument::rpar2, std::bit_cast<std::int64_t>(rpar[1]));
      }
    }
    s.footprint = hcrkin::describe::rate_footprint(req, call);
    read_entries(s.call, r, s.footprint.record_entries);
    read_values(s.call.reads, x, s.footprint.reads);
  });
  rec.forward([&] {
    hcrkin_traced_QW_HCR_UKINRATE(request, a2, a3, a4, irxn, lrev, lrevr, a8, icomp, rpar, a11,
                                  iprod, a13, r, x, f, jval, nz, jcol);
  });
  rec.capture([&](Scratch& s) {
    capture_outputs(s, req, nz, f, rated ? 1 : 0, nullptr, jcol, jval, x, s.footprint);
  });
  rec.finish();
}

extern "C" void DEACTC(const void* a1, const void* a2, const double* xm, double* fm,
                       int64_t* iflag) {
  hcrkin::trace::user_model(Export::deactc, hcrkin_traced_DEACTC, a1, a2, xm, fm, iflag);
}

extern "C" void HCRLTEND(const void* a1, const void* a2, const double* xm, double* fm,
                         int64_t* iflag) {
  hcrkin::trace::user_model(Export::hcrltend, hcrkin_traced_HCRLTEND, a1, a2, xm, fm, iflag);
}

// ---------------------------------------------------------------------------
// The host services, as the equations of this library call them
// ---------------------------------------------------------------------------

namespace {

// Notes one service call: `before` fills in what the library passed,
// `after` the host's answers. Either may throw (a text copy); the record is
// then marked incomplete, and the host's answer reaches the library all the
// same.
template <class Before, class Forward, class After>
auto noted(Service service, Before&& before, Forward&& forward, After&& after) {
  Recording* rec = Recording::current();
  ServiceCall* note = rec != nullptr ? rec->begin_service(service) : nullptr;
  // The note stays where it is while the host answers: only this call's own
  // services add to its list, and a call of the library that the host makes
  // from inside the service notes its services in a record of its own.
  if (note != nullptr) {
    try {
      before(*note);
    } catch (...) {
      rec->service_failed();
      note = nullptr;
    }
  }
  if constexpr (std::is_void_v<decltype(forward())>) {
    forward();
    if (note != nullptr) {
      try {
        after(*note);
      } catch (...) {
        rec->service_failed();
      }
    }
  } else {
    auto result = forward();
    if (note != nullptr) {
      try {
        after(*note, result);
      } catch (...) {
        rec->service_failed();
      }
    }
    return result;
  }
}

}  // namespace

using hcrkin::trace::classify;
using hcrkin::trace::Pointer;
using hcrkin::trace::text_of;

extern "C" void hcrkin_trace_KSV_EUCINDEX(const char* unit, int64_t* index, void* host14,
                                          int64_t unit_len) {
  noted(
      Service::eucindex,
      [&](ServiceCall& s) {
        s.ints_in[0] = unit_len;
        s.text_in = text_of(unit, unit_len);
        s.pointers[0] = classify(host14, 14);
      },
      [&] { KSV_EUCINDEX(unit, index, host14, unit_len); },
      [&](ServiceCall& s) { s.ints_out[0] = *index; });
}

extern "C" void hcrkin_trace_KSV_EUCDEF(const char* unit, char* buffer16, int64_t* index,
                                        void* host14, int64_t unit_len, int64_t buffer_len) {
  noted(
      Service::eucdef,
      [&](ServiceCall& s) {
        s.ints_in[0] = unit_len;
        s.ints_in[1] = buffer_len;
        s.text_in = text_of(unit, unit_len);
        s.pointers[0] = classify(host14, 14);
      },
      [&] { KSV_EUCDEF(unit, buffer16, index, host14, unit_len, buffer_len); },
      [&](ServiceCall& s) {
        s.ints_out[0] = *index;
        s.text_out = text_of(buffer16, buffer_len);
      });
}

extern "C" void hcrkin_trace_KSV_EUCCONV(int64_t* index, int64_t* zero, int64_t* one, double* first,
                                         double* second, void* host12, void* host13, void* host14) {
  noted(
      Service::eucconv,
      [&](ServiceCall& s) {
        s.ints_in = {*index, *zero, *one};
        s.pointers = {classify(host12, 12), classify(host13, 13), classify(host14, 14)};
      },
      [&] { KSV_EUCCONV(index, zero, one, first, second, host12, host13, host14); },
      [&](ServiceCall& s) {
        s.reals_out = {*first, *second};
      });
}

extern "C" double hcrkin_trace_KSV_DLN(const double* value) {
  return noted(
      Service::dln,
      [&](ServiceCall& s) {
        s.real_in = *value;
        const Recording* rec = Recording::current();
        const auto at = reinterpret_cast<std::uintptr_t>(value);
        const auto x = reinterpret_cast<std::uintptr_t>(rec != nullptr ? rec->x : nullptr);
        const auto offset = static_cast<std::int64_t>(at - x);
        if (x != 0 && offset % static_cast<std::int64_t>(sizeof(double)) == 0) {
          s.pointers[0] = Pointer::x_element;
          s.ints_in[0] = offset / static_cast<std::int64_t>(sizeof(double)) + 1;
        } else {
          s.pointers[0] = Pointer::other;
        }
      },
      [&] { return KSV_DLN(value); },
      [&](ServiceCall& s, double result) { s.reals_out[0] = result; });
}

extern "C" int64_t hcrkin_trace_KSV_INT(const char* key, int64_t key_len) {
  const int64_t answer = noted(
      Service::int_setting,
      [&](ServiceCall& s) {
        s.ints_in[0] = key_len;
        s.text_in = text_of(key, key_len);
      },
      [&] { return KSV_INT(key, key_len); },
      [&](ServiceCall& s, int64_t result) { s.ints_out[0] = result; });
  // A user model's evaluation reads XM once its "SPAR" query has answered.
  if (Recording* rec = Recording::current()) hcrkin::trace::capture_model_inputs(*rec);
  return answer;
}

extern "C" void hcrkin_trace_KSV_CHAR(char* result, int64_t result_len, const char* key,
                                      int64_t key_len) {
  noted(
      Service::char_setting,
      [&](ServiceCall& s) {
        s.ints_in[0] = result_len;
        s.ints_in[1] = key_len;
        s.text_in = text_of(key, key_len);
      },
      [&] { KSV_CHAR(result, result_len, key, key_len); },
      [&](ServiceCall& s) { s.text_out = text_of(result, result_len); });
}

extern "C" void hcrkin_trace_KSV_MODLINIT(int64_t* word1, char* name7, int64_t* word3,
                                          int64_t* word4, int64_t* word5, int64_t* iflag,
                                          int64_t name_len) {
  noted(
      Service::modlinit,
      [&](ServiceCall& s) {
        s.ints_in = {name_len, *word1, *word3, *word4, *word5, *iflag};
        s.text_in = text_of(name7, name_len);
      },
      [&] { KSV_MODLINIT(word1, name7, word3, word4, word5, iflag, name_len); },
      [&](ServiceCall& s) {
        s.ints_out = {*word1, *word3, *word4, *word5, *iflag, 0};
        s.text_out = text_of(name7, name_len);
      });
}
