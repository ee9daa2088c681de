#include "replay_setup.h"

#include <algorithm>
#include <cstddef>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"
#include "trace/shape.h"

namespace hcrhost::replay {

namespace {

using trace::Argument;
using trace::Call;
using trace::Export;
using trace::Pointer;
using trace::Service;

namespace deactivation = hcrkin::models::deactivation;
namespace light_ends = hcrkin::models::light_ends;

// The host data handed to the reactor block as arguments 12 to 14: three
// distinct addresses, so that each service call shows which one it got.
std::array<char, 3> host_tokens{};

}  // namespace

void* host_token(int position) { return &host_tokens[static_cast<std::size_t>(position - 12)]; }

Pointer classify(const void* p) {
  if (p == nullptr) return Pointer::null;
  for (int k = 12; k <= 14; ++k) {
    if (p == host_token(k)) return static_cast<Pointer>(k);
  }
  return Pointer::other;
}

namespace {

// The most X a replayed call may span.
constexpr std::int64_t max_span = std::int64_t{1} << 24;
constexpr std::int64_t trap_position = 1;  // element 1 of x: the start of the guard

// The inputs and residual counts of the user models, from their tables.
std::size_t model_inputs(Export e) {
  return static_cast<std::size_t>(e == Export::deactc ? deactivation::input_count
                                                      : light_ends::input_count);
}
std::size_t model_residuals(Export e) {
  return static_cast<std::size_t>(e == Export::deactc ? deactivation::residual_count
                                                      : light_ends::fractions);
}

// The longest answer the call may give: the structure entries of the
// export for the record's N (which the reader has bounded).
std::size_t largest_listing(const Call& c) {
  const trace::ArgumentValue* n = c.argument(Argument::n);
  return trace::shape_of(c.export_id,
                         n != nullptr ? std::optional<std::int64_t>(n->value) : std::nullopt)
      .listing;
}

// Which host arguments the recorded host passed as NULL: what the record
// says, or, in a version 1 trace, which the unit services received as NULL
// (the block hands them on unchanged).
std::array<bool, 3> null_host_arguments(const Call& c) {
  std::array<bool, 3> null{};
  if (const trace::ArgumentValue* a = c.argument(Argument::host_null)) {
    for (std::size_t k = 0; k < 3; ++k) null[k] = ((a->value >> k) & 1) != 0;
    return null;
  }
  for (const auto& s : c.services) {
    if (s.service == Service::eucconv) {
      for (std::size_t k = 0; k < 3; ++k) null[k] = null[k] || s.pointers[k] == Pointer::null;
    } else if (s.service == Service::eucindex || s.service == Service::eucdef) {
      null[2] = null[2] || s.pointers[0] == Pointer::null;
    }
  }
  return null;
}

std::size_t equations(Export e) {
  switch (e) {
    case Export::ukingeqn:
      return hcrkin::reactor::equation_count;
    case Export::deactc:
    case Export::hcrltend:
      return model_residuals(e);
    default:
      return 1;
  }
}

}  // namespace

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
      case Argument::host_null:
        break;
    }
  }
  if (c.export_id == Export::ukingeqn) a.host_null = null_host_arguments(c);
  // Room for the longest answer the library can give for these arguments;
  // the record's own arrays are no longer (the reader bounds them alike).
  const std::size_t listing = largest_listing(c);
  a.f.assign(std::max(equations(c.export_id), c.f.size()) + 16, sentinel());
  a.jval.assign(listing + 64, sentinel());
  a.irow.assign(listing + 64, sentinel_int);
  a.jcol.assign(listing + 64, sentinel_int);

  if (trace::is_user_model(c.export_id)) {
    std::int64_t last = static_cast<std::int64_t>(model_inputs(c.export_id));
    for (std::int64_t p : c.reads.positions) {
      // A user model reads its inputs XM(1..n) and nothing beyond.
      if (p < 1 || p > static_cast<std::int64_t>(model_inputs(c.export_id))) {
        return "it read XM(" + std::to_string(p) + "), beyond the model's " +
               std::to_string(model_inputs(c.export_id)) + " inputs";
      }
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
             a.irow.data(), a.jcol.data(), a.host_null[0] ? nullptr : host_token(12),
             a.host_null[1] ? nullptr : host_token(13), a.host_null[2] ? nullptr : host_token(14));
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

}  // namespace hcrhost::replay
