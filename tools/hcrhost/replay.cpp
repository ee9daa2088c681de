#include "replay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "answer_source.h"
#include "commands.h"
#include "plugin.h"
#include "readable.h"
#include "reader.h"

namespace hcrhost {
namespace {

namespace trace = hcrkin::trace;
using trace::Argument;
using trace::Call;
using trace::Export;
using trace::Pointer;
using trace::Service;
using trace::ServiceCall;

// A NaN with a payload no computation produces: an element that still holds
// it after the call was never written; a library that reads one it should
// not gets a NaN.
constexpr std::uint64_t sentinel_bits = 0x7ff4dead0000beefULL;
double sentinel() { return std::bit_cast<double>(sentinel_bits); }
constexpr std::int64_t sentinel_int = -0x5eed5eed;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The host data handed to the reactor block as arguments 12 to 14: three
// distinct addresses, so that each service call shows which one it got.
std::array<char, 3> host_tokens{};
void* host_token(int position) { return &host_tokens[static_cast<std::size_t>(position - 12)]; }

Pointer classify(const void* p) {
  if (p == nullptr) return Pointer::null;
  for (int k = 12; k <= 14; ++k) {
    if (p == host_token(k)) return static_cast<Pointer>(k);
  }
  return Pointer::other;
}

std::string text_of(const char* text, std::int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(std::min(length, trace::max_text_capture)));
}

void copy_into(char* to, std::int64_t length, const std::string& text) {
  if (to == nullptr || length <= 0) return;
  std::memcpy(to, text.data(), std::min(text.size(), static_cast<std::size_t>(length)));
}

// The differences of one call, the first few as sentences.
class Differences {
 public:
  explicit Differences(std::size_t shown) : shown_(shown) {}
  void add(std::string line) {
    if (lines_.size() < shown_) lines_.push_back(std::move(line));
    ++count_;
  }
  std::size_t count() const { return count_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::size_t shown_;
  std::size_t count_ = 0;
  std::vector<std::string> lines_;
};

// The arrays and scalars of one replayed call. X positions are moved by
// `shift` (position p of the trace is element q = p - shift of x, 1-based),
// so that x spans only the positions the call uses, with a guard of
// sentinels on either side that the index-record entries the call did not
// read point into.
struct Arrays {
  std::int64_t shift = 0;
  std::vector<double> x;  // X, or XM for a user model (not moved)
  std::vector<std::int64_t> r;
  std::vector<double> f;
  std::vector<double> jval;
  std::vector<std::int64_t> irow;
  std::vector<std::int64_t> jcol;
  std::int64_t nz = sentinel_int;
  std::int64_t n = sentinel_int;
  std::int64_t irxn = sentinel_int;
  std::int64_t iflag = sentinel_int;
  std::array<unsigned char, 8> lrev{};
  std::array<unsigned char, 8> lrevr{};
  std::array<std::int64_t, 2> icomp{sentinel_int, sentinel_int};
  std::array<std::int64_t, 1> iprod{sentinel_int};
  std::array<double, 2> rpar{sentinel(), sentinel()};
  std::array<char, 8> request{};

  double* element(std::int64_t position) {
    return &x[static_cast<std::size_t>(position - shift - 1)];
  }
};

// The most X a replayed call may span, and the residual counts of the user
// models (DEACTC 32 of 45 inputs, HCRLTEND 98 of 206).
constexpr std::int64_t max_span = std::int64_t{1} << 24;
constexpr std::int64_t trap_position = 1;  // element 1 of x: the start of the guard

std::size_t model_inputs(Export e) { return e == Export::deactc ? 45 : 206; }
std::size_t model_residuals(Export e) { return e == Export::deactc ? 32 : 98; }

// The longest answer the call may give: the structure entries of the
// reactor block for its N, of the rate equation's reversible form, of the
// product relation.
std::size_t largest_listing(const Call& c) {
  if (c.export_id == Export::ukingeqn) {
    const trace::ArgumentValue* n = c.argument(Argument::n);
    const std::int64_t extras =
        n != nullptr ? std::clamp<std::int64_t>(n->value - 97, 0, 1 << 20) : 0;
    return static_cast<std::size_t>(453 + 4 * extras);
  }
  return 7;
}

std::size_t equations(Export e) {
  switch (e) {
    case Export::ukingeqn:
      return 25;
    case Export::deactc:
    case Export::hcrltend:
      return model_residuals(e);
    default:
      return 1;
  }
}

// Sets up the arrays of a recorded call; an explanation when it cannot be
// replayed.
std::optional<std::string> prepare(const Call& c, Arrays& a) {
  a.request[0] = static_cast<char>(c.request);
  for (const auto& v : c.arguments) {
    switch (v.argument) {
      case Argument::n:
        a.n = v.value;
        break;
      case Argument::irxn:
        a.irxn = v.value;
        break;
      case Argument::lrev:
        a.lrev[0] = static_cast<unsigned char>(v.value);
        break;
      case Argument::lrevr:
        a.lrevr[0] = static_cast<unsigned char>(v.value);
        break;
      case Argument::icomp1:
        a.icomp[0] = v.value;
        break;
      case Argument::icomp2:
        a.icomp[1] = v.value;
        break;
      case Argument::iprod1:
        a.iprod[0] = v.value;
        break;
      case Argument::rpar2:
        a.rpar[1] = std::bit_cast<double>(v.value);
        break;
      case Argument::iflag:
        a.iflag = v.value;
        break;
    }
  }
  const std::size_t listing = std::max(
      largest_listing(c),
      static_cast<std::size_t>(std::clamp<std::int64_t>(c.nz, 0, trace::max_array_length)));
  a.f.assign(std::max(equations(c.export_id), c.f.size()) + 16, sentinel());
  a.jval.assign(listing + 64, sentinel());
  a.irow.assign(listing + 64, sentinel_int);
  a.jcol.assign(listing + 64, sentinel_int);

  if (trace::is_user_model(c.export_id)) {
    std::int64_t last = static_cast<std::int64_t>(model_inputs(c.export_id));
    for (std::int64_t p : c.reads.positions) {
      if (p < 1 || p > max_span) return "it read XM(" + std::to_string(p) + ")";
      last = std::max(last, p);
    }
    a.x.assign(static_cast<std::size_t>(last) + 16, sentinel());
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      *a.element(c.reads.positions[i]) = c.reads.values[i];
    return std::nullopt;
  }

  // The positions the call touches: those it read and wrote, the index
  // entries it read, the element it handed KSV_DLN.
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool any = false;
  auto cover = [&](std::int64_t p) {
    lo = any ? std::min(lo, p) : p;
    hi = any ? std::max(hi, p) : p;
    any = true;
  };
  for (std::int64_t p : c.reads.positions) cover(p);
  for (std::int64_t p : c.writes.positions) cover(p);
  for (const auto& e : c.index_entries) cover(e.value);
  for (const auto& s : c.services) {
    if (s.service == Service::dln && s.pointers[0] == Pointer::x_element) cover(s.ints_in[0]);
  }
  if (!any) lo = hi = 1;
  if (hi - lo >= max_span || lo < -(std::int64_t{1} << 60) || hi > (std::int64_t{1} << 60)) {
    return "its positions X(" + std::to_string(lo) + ") to X(" + std::to_string(hi) +
           ") span too much of X";
  }
  // The guard holds whatever the block addresses from an entry it should not
  // have read: parameters P(1..34 + 2E) and flows C(1..97 + E) from it.
  const std::int64_t guard =
      4096 + std::min<std::int64_t>(4 * static_cast<std::int64_t>(largest_listing(c)), 1 << 20);
  a.shift = lo - guard - 1;
  a.x.assign(static_cast<std::size_t>(guard + (hi - lo + 1) + guard), sentinel());
  for (std::size_t i = 0; i < c.reads.size(); ++i)
    *a.element(c.reads.positions[i]) = c.reads.values[i];
  int entries = 16;
  for (const auto& e : c.index_entries) {
    if (e.entry < 1 || e.entry > 64) return "it read R(" + std::to_string(e.entry) + ")";
    entries = std::max(entries, e.entry);
  }
  a.r.assign(static_cast<std::size_t>(entries), trap_position);
  for (const auto& e : c.index_entries)
    a.r[static_cast<std::size_t>(e.entry - 1)] = e.value - a.shift;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The host services, answered from the trace
// ---------------------------------------------------------------------------

class ReplayHost final : public AnswerSource {
 public:
  void begin(const Call& call, Arrays& arrays) {
    call_ = &call;
    arrays_ = &arrays;
    made_ = 0;
    divergences_.clear();
  }

  // Ends the call; the divergences from the recorded service calls.
  std::vector<std::string> end() {
    if (call_ != nullptr && made_ < call_->services.size()) {
      diverge("the library made " + std::to_string(made_) +
              " host-service calls, the recorded call " + std::to_string(call_->services.size()));
    }
    call_ = nullptr;
    arrays_ = nullptr;
    return std::move(divergences_);
  }

  // Service calls made while no recorded call is replayed.
  const std::vector<std::string>& stray() const { return stray_; }

  void eucindex(const char* unit, std::int64_t* index, void* host14,
                std::int64_t unit_len) override {
    const ServiceCall* s = next(Service::eucindex);
    if (s == nullptr) {
      *index = 0;
      return;
    }
    same("unit text", s->text_in, text_of(unit, unit_len));
    same("unit length", s->ints_in[0], unit_len);
    same_pointer("host argument 14", s->pointers[0], host14);
    *index = s->ints_out[0];
  }

  void eucdef(const char* unit, char* buffer16, std::int64_t* index, void* host14,
              std::int64_t unit_len, std::int64_t buffer_len) override {
    const ServiceCall* s = next(Service::eucdef);
    if (s == nullptr) {
      *index = 0;
      return;
    }
    same("unit text", s->text_in, text_of(unit, unit_len));
    same("unit length", s->ints_in[0], unit_len);
    same("buffer length", s->ints_in[1], buffer_len);
    same_pointer("host argument 14", s->pointers[0], host14);
    *index = s->ints_out[0];
    copy_into(buffer16, buffer_len, s->text_out);
  }

  void eucconv(std::int64_t* index, std::int64_t* zero, std::int64_t* one, double* first,
               double* second, void* host12, void* host13, void* host14) override {
    const ServiceCall* s = next(Service::eucconv);
    if (s == nullptr) {
      *first = *second = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    same("unit index", s->ints_in[0], *index);
    same("second argument", s->ints_in[1], *zero);
    same("third argument", s->ints_in[2], *one);
    same_pointer("host argument 12", s->pointers[0], host12);
    same_pointer("host argument 13", s->pointers[1], host13);
    same_pointer("host argument 14", s->pointers[2], host14);
    *first = s->reals_out[0];
    *second = s->reals_out[1];
  }

  double dln(const double* value) override {
    const ServiceCall* s = next(Service::dln);
    if (s == nullptr) return std::numeric_limits<double>::quiet_NaN();
    if (bits(s->real_in) != bits(*value)) {
      diverge_here("value recorded " + trace::real(s->real_in, true) + ", replayed " +
                   trace::real(*value, true));
    }
    const std::optional<std::int64_t> at = position_of(value);
    if (s->pointers[0] == Pointer::x_element && at != s->ints_in[0]) {
      diverge_here("the value was recorded at X(" + std::to_string(s->ints_in[0]) + "), replayed " +
                   (at ? "at X(" + std::to_string(*at) + ")" : "outside X"));
    }
    return s->reals_out[0];
  }

  std::int64_t int_setting(const char* key, std::int64_t key_len) override {
    const ServiceCall* s = next(Service::int_setting);
    if (s == nullptr) return 0;
    same("key", s->text_in, text_of(key, key_len));
    same("key length", s->ints_in[0], key_len);
    return s->ints_out[0];
  }

  void char_setting(char* result, std::int64_t result_len, const char* key,
                    std::int64_t key_len) override {
    const ServiceCall* s = next(Service::char_setting);
    if (s == nullptr) {
      if (result != nullptr && result_len > 0)
        std::memset(result, ' ', static_cast<std::size_t>(result_len));
      return;
    }
    same("result length", s->ints_in[0], result_len);
    same("key", s->text_in, text_of(key, key_len));
    same("key length", s->ints_in[1], key_len);
    copy_into(result, result_len, s->text_out);
  }

  void modlinit(std::int64_t* word1, char* name7, std::int64_t* word3, std::int64_t* word4,
                std::int64_t* word5, std::int64_t* iflag, std::int64_t name_len) override {
    const ServiceCall* s = next(Service::modlinit);
    if (s == nullptr) return;
    same("name length", s->ints_in[0], name_len);
    same("word 1", s->ints_in[1], *word1);
    same("name", s->text_in, text_of(name7, name_len));
    same("word 3", s->ints_in[2], *word3);
    same("word 4", s->ints_in[3], *word4);
    same("word 5", s->ints_in[4], *word5);
    same("IFLAG", s->ints_in[5], *iflag);
    // What the recorded host changed, the replay changes: the words, the
    // name and IFLAG the registration service rewrote.
    std::int64_t* words[] = {word1, word3, word4, word5, iflag};
    for (std::size_t k = 0; k < 5; ++k) {
      if (s->ints_out[k] != s->ints_in[k + 1]) *words[k] = s->ints_out[k];
    }
    if (s->text_out != s->text_in) copy_into(name7, name_len, s->text_out);
  }

 private:
  const ServiceCall* next(Service service) {
    const std::size_t k = made_++;
    current_ = k;
    const std::string called(trace::service_name(service));
    if (call_ == nullptr) {
      if (stray_.size() < 10)
        stray_.push_back(called + " called while no recorded call was replayed");
      return nullptr;
    }
    if (k >= call_->services.size()) {
      diverge("host-service call " + std::to_string(k + 1) + ": the library called " + called +
              " after the " + std::to_string(call_->services.size()) + " recorded calls");
      return nullptr;
    }
    const ServiceCall& s = call_->services[k];
    if (s.service != service) {
      diverge("host-service call " + std::to_string(k + 1) + ": recorded " +
              std::string(trace::service_name(s.service)) + ", the library called " + called);
      return nullptr;
    }
    return &s;
  }

  void diverge(std::string what) { divergences_.push_back(std::move(what)); }
  void diverge_here(const std::string& what) {
    diverge("host-service call " + std::to_string(current_ + 1) + " (" +
            std::string(trace::service_name(call_->services[current_].service)) + "): " + what);
  }
  void same(const char* what, std::int64_t recorded, std::int64_t replayed) {
    if (recorded != replayed) {
      diverge_here(std::string(what) + " recorded " + std::to_string(recorded) + ", replayed " +
                   std::to_string(replayed));
    }
  }
  void same(const char* what, const std::string& recorded, const std::string& replayed) {
    if (recorded != replayed) {
      diverge_here(std::string(what) + " recorded " + trace::quoted_text(recorded) + ", replayed " +
                   trace::quoted_text(replayed));
    }
  }
  void same_pointer(const char* what, Pointer recorded, const void* replayed) {
    const Pointer got = classify(replayed);
    // Only the host data is known to the replay; any other address matches
    // "an address of its own".
    if (recorded != got && !(recorded == Pointer::x_element && got == Pointer::other)) {
      diverge_here(std::string(what) + ": recorded " + pointer_name(recorded) + ", replayed " +
                   pointer_name(got));
    }
  }
  static std::string pointer_name(Pointer p) {
    switch (p) {
      case Pointer::null:
        return "NULL";
      case Pointer::host12:
        return "host argument 12";
      case Pointer::host13:
        return "host argument 13";
      case Pointer::host14:
        return "host argument 14";
      default:
        return "another address";
    }
  }
  std::optional<std::int64_t> position_of(const double* p) const {
    if (arrays_ == nullptr || arrays_->x.empty()) return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto first = reinterpret_cast<std::uintptr_t>(arrays_->x.data());
    if (at < first || at >= first + arrays_->x.size() * sizeof(double)) return std::nullopt;
    if ((at - first) % sizeof(double) != 0) return std::nullopt;
    return static_cast<std::int64_t>((at - first) / sizeof(double)) + 1 + arrays_->shift;
  }

  const Call* call_ = nullptr;
  Arrays* arrays_ = nullptr;
  std::size_t made_ = 0;
  std::size_t current_ = 0;
  std::vector<std::string> divergences_;
  std::vector<std::string> stray_;
};

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

// The structure listing recorded for each layout, to name the row and column
// of a differing Jacobian value.
class Listings {
 public:
  void note(const Call& c) {
    if (c.request != 'S' || !c.has(trace::output_jcol) || map_.size() >= 1024) return;
    map_[key(c)] = {c.irow, c.jcol};
  }
  std::string where(const Call& c, std::size_t m) const {
    auto it = map_.find(key(c));
    if (it == map_.end() || m >= it->second.jcol.size()) return {};
    const auto& l = it->second;
    std::string s = " (";
    if (m < l.irow.size()) s += "row " + std::to_string(l.irow[m]) + ", ";
    return s + "X(" + std::to_string(l.jcol[m]) + "))";
  }

 private:
  struct Listing {
    std::vector<std::int64_t> irow, jcol;
  };
  // The layout: the export, the index-record entries and the arguments that
  // decide the structure.
  static std::string key(const Call& c) {
    std::string k = std::to_string(static_cast<int>(c.export_id));
    for (const auto& e : c.index_entries)
      k += " R" + std::to_string(e.entry) + "=" + std::to_string(e.value);
    for (const auto& a : c.arguments) {
      if (a.argument == Argument::rpar2 || a.argument == Argument::lrevr) continue;
      k += " A" + std::to_string(static_cast<int>(a.argument)) + "=" + std::to_string(a.value);
    }
    return k;
  }
  std::map<std::string, Listing> map_;
};

std::string entry_name(const char* array, std::size_t i) {
  return std::string(array) + "(" + std::to_string(i + 1) + ")";
}

std::string recorded_and_replayed(double recorded, double replayed) {
  const bool alike = trace::real(recorded) == trace::real(replayed);
  return "recorded " + trace::real(recorded, alike) + ", replayed " + trace::real(replayed, alike);
}

template <class Where>
void compare_reals(Differences& d, const char* array, const std::vector<double>* recorded,
                   const std::vector<double>& replayed, Where where) {
  const std::size_t n = recorded != nullptr ? recorded->size() : 0;
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    if (i < n) {
      if (bits((*recorded)[i]) != bits(replayed[i])) {
        d.add(entry_name(array, i) + where(i) + ": " +
              recorded_and_replayed((*recorded)[i], replayed[i]));
      }
    } else if (bits(replayed[i]) != sentinel_bits) {
      d.add(entry_name(array, i) + ": written (" + trace::real(replayed[i]) +
            "), but the recorded call did not write it");
    }
  }
}

// `shift` is added to each replayed value before the comparison: JCOL holds
// positions in the replay's moved X.
void compare_ints(Differences& d, const char* array, const std::vector<std::int64_t>* recorded,
                  const std::vector<std::int64_t>& replayed, std::int64_t shift = 0) {
  const std::size_t n = recorded != nullptr ? recorded->size() : 0;
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    if (i < n) {
      const std::int64_t got = replayed[i] + shift;
      if ((*recorded)[i] != got) {
        d.add(entry_name(array, i) + ": recorded " + std::to_string((*recorded)[i]) +
              ", replayed " + std::to_string(got));
      }
    } else if (replayed[i] != sentinel_int) {
      d.add(entry_name(array, i) + ": written (" + std::to_string(replayed[i]) +
            "), but the recorded call did not write it");
    }
  }
}

void compare(const Call& c, Arrays& a, const Listings& listings, Differences& d) {
  if (c.has(trace::output_nz) && a.nz != c.nz) {
    d.add("NZ: recorded " + std::to_string(c.nz) + ", replayed " + std::to_string(a.nz));
  }
  if (!trace::is_user_model(c.export_id) && !c.has(trace::output_nz) && a.nz != sentinel_int) {
    d.add("NZ: written (" + std::to_string(a.nz) + "), but the recorded call did not write it");
  }
  const auto none = [](std::size_t) { return std::string(); };
  compare_reals(d, trace::residual_name(c.export_id), c.has(trace::output_f) ? &c.f : nullptr, a.f,
                none);
  compare_ints(d, "IROW", c.has(trace::output_irow) ? &c.irow : nullptr, a.irow);
  compare_ints(d, "JCOL", c.has(trace::output_jcol) ? &c.jcol : nullptr, a.jcol, a.shift);
  compare_reals(d, "JVAL", c.has(trace::output_jval) ? &c.jval : nullptr, a.jval,
                [&](std::size_t m) { return listings.where(c, m); });

  // Every element of X (or XM): the recorded value after the call where the
  // call wrote it, the value it read where it only read it, the sentinel
  // everywhere else.
  std::vector<std::uint64_t> expected(a.x.size(), sentinel_bits);
  std::vector<char> written(a.x.size(), 0);
  auto index = [&](std::int64_t p) { return static_cast<std::size_t>(p - a.shift - 1); };
  for (std::size_t i = 0; i < c.reads.size(); ++i)
    expected[index(c.reads.positions[i])] = bits(c.reads.values[i]);
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    const std::int64_t p = c.writes.positions[i];
    if (p - a.shift < 1 || static_cast<std::size_t>(p - a.shift) > a.x.size()) continue;
    expected[index(p)] = bits(c.writes.values[i]);
    written[index(p)] = 1;
  }
  const char* x = trace::vector_name(c.export_id);
  for (std::size_t i = 0; i < a.x.size(); ++i) {
    if (bits(a.x[i]) == expected[i]) continue;
    const std::string name =
        std::string(x) + "(" + std::to_string(static_cast<std::int64_t>(i) + 1 + a.shift) + ")";
    if (written[i]) {
      d.add(name + " after the call: " +
            recorded_and_replayed(std::bit_cast<double>(expected[i]), a.x[i]));
    } else if (expected[i] != sentinel_bits) {
      d.add(name + ": overwritten (" + trace::real(a.x[i]) + "); the recorded call only read it (" +
            trace::real(std::bit_cast<double>(expected[i])) + ")");
    } else {
      d.add(name + ": written (" + trace::real(a.x[i]) +
            "), but the recorded call did not write it");
    }
  }
  if (c.has(trace::output_iflag) && a.iflag != c.iflag) {
    d.add("IFLAG on return: recorded " + std::to_string(c.iflag) + ", replayed " +
          std::to_string(a.iflag));
  }
}

// ---------------------------------------------------------------------------
// The replay
// ---------------------------------------------------------------------------

// Calls the export the record names with the prepared arrays; false when the
// library lacks it.
bool invoke(const hcrkin::conformance::Exports& e, const Call& c, Arrays& a) {
  const char* req = a.request.data();
  switch (c.export_id) {
    case Export::ukinceqn:
      if (e.ceqn == nullptr) return false;
      e.ceqn(req, nullptr, nullptr, nullptr, a.r.data(), a.x.data(), nullptr, a.f.data(),
             a.jval.data(), &a.nz, a.irow.data(), a.jcol.data());
      return true;
    case Export::ukinreqn:
      if (e.reqn == nullptr) return false;
      e.reqn(req, nullptr, nullptr, nullptr, nullptr, a.r.data(), a.x.data(), nullptr, a.f.data(),
             a.jval.data(), &a.nz, a.irow.data(), a.jcol.data());
      return true;
    case Export::ukingeqn:
      if (e.geqn == nullptr) return false;
      e.geqn(req, nullptr, &a.n, a.r.data(), a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
             a.irow.data(), a.jcol.data(), host_token(12), host_token(13), host_token(14));
      return true;
    case Export::ukinrate:
      if (e.rate == nullptr) return false;
      e.rate(req, nullptr, nullptr, nullptr, &a.irxn, a.lrev.data(), a.lrevr.data(), nullptr,
             a.icomp.data(), a.rpar.data(), nullptr, a.iprod.data(), nullptr, a.r.data(),
             a.x.data(), a.f.data(), a.jval.data(), &a.nz, a.jcol.data());
      return true;
    case Export::deactc:
    case Export::hcrltend: {
      hcrkin_user_model_fn* model = c.export_id == Export::deactc ? e.deactc : e.hcrltend;
      if (model == nullptr) return false;
      model(nullptr, nullptr, a.x.data(), a.f.data(), &a.iflag);
      return true;
    }
  }
  return false;
}

struct Totals {
  std::uint64_t replayed = 0;
  std::uint64_t identical = 0;
  std::uint64_t differed = 0;
  std::uint64_t entries = 0;
  std::uint64_t diverged = 0;
  std::uint64_t skipped = 0;
};

void replay_call(const Call& c, std::uint64_t number, const hcrkin::conformance::Exports& exports,
                 ReplayHost& host, Listings& listings, std::size_t shown, std::ostream& out,
                 Totals& totals) {
  const std::string heading = "record " + std::to_string(number) + ": " + trace::call_label(c);
  listings.note(c);
  if ((c.flags & trace::flag_incomplete) != 0) {
    out << heading << ": not replayed: the recorder could not capture it completely\n";
    ++totals.skipped;
    return;
  }
  Arrays a;
  if (auto why = prepare(c, a)) {
    out << heading << ": not replayed: " << *why << "\n";
    ++totals.skipped;
    return;
  }
  host.begin(c, a);
  const bool called = invoke(exports, c, a);
  const std::vector<std::string> divergences = host.end();
  if (!called) {
    out << heading << ": not replayed: the library lacks " << trace::export_name(c.export_id)
        << "\n";
    ++totals.skipped;
    return;
  }
  ++totals.replayed;
  Differences d(shown);
  compare(c, a, listings, d);
  if (d.count() == 0 && divergences.empty()) {
    ++totals.identical;
    return;
  }
  if (d.count() > 0) {
    ++totals.differed;
    totals.entries += d.count();
    out << heading << ": " << d.count() << (d.count() == 1 ? " entry differs" : " entries differ")
        << "\n";
    for (const auto& line : d.lines()) out << "    " << line << "\n";
    if (d.count() > d.lines().size()) {
      out << "    ... and " << d.count() - d.lines().size() << " more\n";
    }
  }
  if (!divergences.empty()) {
    ++totals.diverged;
    out << heading << ": the host-service calls diverge from the recorded ones\n";
    for (std::size_t i = 0; i < divergences.size() && i < shown; ++i) {
      out << "    " << divergences[i] << "\n";
    }
    if (divergences.size() > shown)
      out << "    ... and " << divergences.size() - shown << " more\n";
  }
}

}  // namespace

CLI::App* add_replay_command(CLI::App& app, ReplayCommand& command) {
  auto* sub = app.add_subcommand(
      "replay", "re-execute the calls of a trace (libhcrkin-trace.so) and report differences");
  sub->add_option("trace", command.trace, "trace file (HCRKIN_TRACE of the recording)")->required();
  sub->add_option(
      "--lib", command.library,
      "path of the library to replay against (default: libhcrkin.so of this build tree)");
  sub->add_option("--entries", command.max_entries,
                  "differing entries listed per call (default 10)");
  return sub;
}

int run_replay(const ReplayCommand& command, std::ostream& out, std::ostream& err) {
  std::optional<trace::Reader> reader;
  try {
    reader.emplace(command.trace);
  } catch (const trace::TraceError& e) {
    err << "hcrhost replay: " << e.what() << "\n";
    return kExitBadInput;
  }
  // A replay records nothing: the recording library, loaded to be replayed
  // against, must not write a trace of its own (over this one, perhaps).
  ::unsetenv("HCRKIN_TRACE");
  const std::string library = command.library.empty() ? default_library_path() : command.library;
  std::optional<Plugin> plugin;
  try {
    plugin.emplace(library);
  } catch (const std::exception& e) {
    err << "hcrhost replay: " << e.what() << "\n";
    return kExitNoLibrary;
  }
  const trace::Header& h = reader->header();
  out << "replay of " << command.trace << "\n  recorded by " << h.library << " in process "
      << h.process << ", " << trace::utc_time(h.opened_unix_ns) << "\n  against " << library
      << "\n";

  ReplayHost host;
  ScopedAnswerSource answers(host);
  Listings listings;
  Totals totals;
  Call call;
  std::string fault;
  try {
    while (reader->next(call)) {
      replay_call(call, reader->records(), plugin->exports(), host, listings, command.max_entries,
                  out, totals);
    }
  } catch (const trace::TraceError& e) {
    fault = e.what();
  }
  for (const auto& s : host.stray()) out << "host service: " << s << "\n";

  const std::uint64_t records = reader->records();
  out << "summary: " << records << (records == 1 ? " call" : " calls") << " recorded, "
      << totals.replayed << " replayed: " << totals.identical << " identical, " << totals.differed
      << " with differing outputs (" << totals.entries
      << (totals.entries == 1 ? " entry" : " entries") << "), " << totals.diverged
      << " with diverging host-service calls";
  if (totals.skipped > 0) out << ", " << totals.skipped << " not replayed";
  out << "\n";
  if (!fault.empty()) {
    err << "hcrhost replay: " << fault << "\n";
    return kExitBadInput;
  }
  const bool clean =
      totals.differed == 0 && totals.diverged == 0 && totals.skipped == 0 && host.stray().empty();
  return clean ? 0 : kExitFailed;
}

}  // namespace hcrhost
