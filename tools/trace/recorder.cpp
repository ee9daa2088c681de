// libhcrkin-trace.so: the library's exports, recording every call.
//
// The equations are the library's own sources compiled a second time with
// their exports renamed (QW_HCR_UKINGEQN -> hcrkin_traced_QW_HCR_UKINGEQN,
// ...) and their host-service references redirected (KSV_DLN ->
// hcrkin_trace_KSV_DLN, ...); see tools/trace/CMakeLists.txt. This file
// defines the real export names, which capture what the call reads, forward
// it to the equations and capture what they answered. The redirected host
// services note each service call with the host's answers and forward it to
// the real KSV_* of the host process (recorded_services.cpp); the record of
// the call in progress is recording.h's, the trace file sink.h's. Everything
// but the exports is hidden, and the real KSV_* stay undefined, as in
// libhcrkin.so.
//
// With HCRKIN_TRACE unset (or empty) nothing is recorded and every call only
// forwards. Otherwise the variable names the trace file, which is created
// at the first call (an empty file or an earlier trace is written over; any
// other file is left alone, and nothing recorded); "%p" in it stands for the
// process id. Each call appends one record with a single write(2), so the
// file holds every completed call even when the host process dies
// afterwards; the library's unloading appends the closing record (sink.h).
//
// What is read from the host's arrays follows what the equations read (the
// call footprints of tools/describe, derived from the block's and the rate
// equation's own structure listings): the recorder never touches a position
// or an argument that the call itself does not.
#include <hcrkin/hcrkin.h>

#include <bit>
#include <cstdint>

#include "describe/footprint.h"
#include "rates/rate_groups.h"
#include "reactor/block.h"
#include "trace/recording.h"
#include "trace/shape.h"

namespace hcrkin::trace {
namespace {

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

// ---------------------------------------------------------------------------
// The exports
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
  // The block reads its request, N, R and X only after its unit services
  // have answered: a host may change them from inside a service (re-entering
  // the library, say). So the recorder takes them after the call, which
  // leaves them as the block read them, except where the call writes a
  // position it reads ('I' of a layout that places block variables on flows
  // or parameters): those it takes on entry and again whenever a unit
  // service answers, the last time before the block writes them.
  rec.capture([&](Scratch& s) {
    s.block = {request, n, r, x, {}, false, std::move(s.block.overlap_values)};
    hcrkin::trace::look_at_block_inputs(s);
    rec.after_service = [](Recording& inner) {
      inner.capture(hcrkin::trace::look_at_block_inputs);
    };
  });
  rec.forward([&] {
    hcrkin_traced_QW_HCR_UKINGEQN(request, a2, n, r, x, a6, f, jval, nz, irow, jcol, host12, host13,
                                  host14);
  });
  const char req = *request;
  rec.capture([&](Scratch& s) {
    s.call.request = static_cast<std::uint8_t>(req);
    // The host data the block hands on to its unit services: NULL is
    // recorded as such, so that a replay passes NULL too.
    const int host_null =
        (host12 == nullptr ? 1 : 0) | (host13 == nullptr ? 2 : 0) | (host14 == nullptr ? 4 : 0);
    if (host_null != 0) add_argument(s.call, Argument::host_null, host_null);
    static const hcrkin::describe::Footprint none;
    const hcrkin::describe::Footprint* footprint = &none;
    if (is_request(req)) {
      add_argument(s.call, Argument::n, *n);
      // A call whose arrays are longer than a record holds is kept for the
      // count.
      if (*n > hcrkin::trace::largest_recorded_n()) {
        rec.incomplete();
        return;
      }
      const hcrkin::trace::ReactorKey key = hcrkin::trace::reactor_key(req, *n, r);
      const hcrkin::trace::ReactorFootprint& at = s.reactor.get(key, r);
      footprint = &at.footprint;
      read_entries(s.call, r, footprint->record_entries);
      read_values(s.call.reads, x, footprint->reads);
      if (!at.overlap.empty()) {
        if (!s.block.requested || !(s.block.key == key)) {
          // The layout changed after the last unit service: what the block
          // read at the positions it wrote is not known.
          rec.incomplete();
          return;
        }
        for (std::size_t k = 0; k < at.overlap.size(); ++k) {
          s.call.reads.values[at.overlap[k]] = s.block.overlap_values[k];
        }
      }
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
