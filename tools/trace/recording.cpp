#include "trace/recording.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "reactor/block_rows.h"
#include "trace/shape.h"

namespace hcrkin::trace {

namespace {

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
thread_local Recording* current_recording = nullptr;

}  // namespace

ReactorKey reactor_key(char request, std::int64_t n, const std::int64_t* r) {
  return {request, n, r[1], r[2], r[6], r[7]};
}

namespace {

// 'I' computes the block variables from the flows, the parameters and the
// pressure, reading back each variable it has written. It reads every flow,
// parameter and pressure position on entry, including one the host's layout
// also gives a block variable, and no block variable's value on entry
// otherwise. Those positions are the listing's columns that do not move
// with the block variables' first position R(7).
std::vector<std::int64_t> initialise_reads(std::int64_t n, const std::int64_t* r) {
  const reactor::Layout at = reactor::layout_of(n, [r](int k) { return r[k - 1]; });
  reactor::Layout moved = at;
  moved.first_block = at.first_block < std::numeric_limits<std::int64_t>::max()
                          ? at.first_block + 1
                          : at.first_block - 1;
  std::vector<std::int64_t> columns, moved_columns;
  reactor::for_each_entry(at, [&](int, std::int64_t c) { columns.push_back(c); });
  reactor::for_each_entry(moved, [&](int, std::int64_t c) { moved_columns.push_back(c); });
  std::vector<std::int64_t> reads;
  for (std::size_t m = 0; m < columns.size(); ++m) {
    if (columns[m] == moved_columns[m]) reads.push_back(columns[m]);
  }
  std::ranges::sort(reads);
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  return reads;
}

}  // namespace

const ReactorFootprint& ReactorFootprints::get(const ReactorKey& key, const std::int64_t* r) {
  for (auto& e : entries_) {
    if (e.valid && e.key == key) return e.footprint;
  }
  Entry& e = entries_[next_];
  next_ = (next_ + 1) % entries_.size();
  e.valid = false;
  Footprint& f = e.footprint.footprint;
  f = describe::reactor_footprint(key.request, key.n, r);
  if (key.request == 'I') f.reads = initialise_reads(key.n, r);
  e.footprint.overlap.clear();
  for (std::size_t i = 0; i < f.reads.size(); ++i) {
    if (std::ranges::binary_search(f.writes, f.reads[i])) e.footprint.overlap.push_back(i);
  }
  e.key = key;
  e.valid = true;
  return e.footprint;
}

void look_at_block_inputs(Scratch& s) {
  BlockInputs& b = s.block;
  const char req = *b.request;
  b.requested = is_request(req) && *b.n <= largest_recorded_n();
  if (!b.requested) return;
  b.key = reactor_key(req, *b.n, b.r);
  const ReactorFootprint& f = s.reactor.get(b.key, b.r);
  b.overlap_values.resize(f.overlap.size());
  for (std::size_t k = 0; k < f.overlap.size(); ++k) {
    b.overlap_values[k] = b.x[f.footprint.reads[f.overlap[k]] - 1];
  }
}

// ---------------------------------------------------------------------------
// One call
// ---------------------------------------------------------------------------

void Recording::begin(Export e) noexcept {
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

void Recording::end() noexcept {
  current_recording = outer_;
  if (scratch_) Pool::instance().give(std::move(scratch_));
}

Recording* Recording::current() { return current_recording; }

void Recording::complete() noexcept {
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

ServiceRecord* Recording::begin_service(Service s) noexcept {
  if (!scratch_ || failed_) return nullptr;
  try {
    ServiceRecord& call = scratch_->call.services.emplace_back();
    call.service = s;
    return &call;
  } catch (...) {
    failed_ = true;
    return nullptr;
  }
}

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

std::size_t model_residuals(Export e) {
  return static_cast<std::size_t>(e == Export::deactc ? models::deactivation::residual_count
                                                      : models::light_ends::fractions);
}

std::string text_of(const char* text, std::int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(std::min(length, max_text_capture)));
}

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

void capture_model_inputs(Recording& rec) {
  rec.capture([&](Scratch& s) {
    if (rec.evaluated || rec.xm == nullptr) return;
    rec.evaluated = true;
    const auto name = export_name(s.call.export_id);
    read_values(s.call.reads, rec.xm, describe::model_inputs_loaded(name));
  });
}

}  // namespace hcrkin::trace
