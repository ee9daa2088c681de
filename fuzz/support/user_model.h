// Fuzzing of a user model (DEACTC, HCRLTEND). Each input is a short sequence
// of calls: a request flag on entry (1, 2, 5 or anything), what the
// registration service does on each of its calls (rewrite IFLAG, write
// NINIT or the words it owns), the "SPAR" answer, the "MDIR" and "MDL"
// texts, and XM. The host watches every service call and checks, on every
// call:
//   - XM is never written; FM keeps its fill unless the request evaluates,
//     and an evaluation writes all of FM (the same bits on either fill, and
//     whatever the inputs that the model does not read hold);
//   - the service calls follow the request sequence, acting on IFLAG as the
//     latest registration call left it, with IFLAG = -1 exactly when NINIT
//     passes 10 after the initial registration call;
//   - NINIT goes up by one per initialise request from what the service
//     left, the name handed over is the latest "MDL" answer (zero bytes
//     before any), and the registration record sits at fixed addresses;
//   - an evaluation's residuals depend on XM and "SPAR" alone: calling the
//     first call of the sequence again gives the same bits.
// The registration record lives as long as the library, so the host's view
// of it persists from one fuzz input to the next.
#pragma once

#include <hcrkin/hcrkin.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "arrays.h"
#include "equation.h"
#include "host/fuzz_host.h"
#include "input.h"

namespace hcrkin::fuzz {

struct ModelShape {
  hcrkin_user_model_fn* model;
  std::size_t inputs;
  std::size_t residuals;
  std::vector<std::size_t> unread;  // inputs (1-based) that no residual depends on
};

struct ModelCall {
  std::int64_t iflag;
  std::array<host::RegistrationStep, 2> steps;
  std::int64_t spar;
  char mdir[80];
  char mdl[80];
  std::vector<double> xm;
};

// What the host knows of the model's registration record.
struct RecordView {
  const void* ninit = nullptr;
  const void* mdlnam = nullptr;
  const void* ireg1 = nullptr;
  const void* mdlnm2 = nullptr;
  const void* words[3] = {};
  std::int64_t ninit_value = 0;  // all zero when the library is loaded
  std::array<char, 7> name{};    // zero bytes until the first name request
};

struct ModelOutcome {
  bool evaluated;
  std::vector<double> fm;
};

// A registration address: the first one seen is the one for the library's
// life.
inline void same_address(const void*& known, const void* seen) {
  if (known == nullptr) known = seen;
  HCRKIN_FUZZ_CHECK(seen == known);
}

inline std::int64_t flag_value(Input& in) {
  constexpr std::int64_t palette[] = {1, 2, 5, 2, 1, 5, 0, 3, -1, 2, 4, 6};
  const std::uint8_t sel = in.byte();
  if (sel < 240) return palette[sel % 12];
  return in.integer();
}

inline std::int64_t ninit_value(Input& in) {
  constexpr std::int64_t palette[] = {0,  1,  5,  9,
                                      10, 11, -3, std::numeric_limits<std::int64_t>::max()};
  return palette[in.byte() % 8];
}

inline void text80(Input& in, char* text) {
  const std::uint8_t start = in.byte();
  for (int i = 0; i < 80; ++i) text[i] = static_cast<char>(start + i);
}

inline std::vector<ModelCall> decode_model_calls(const ModelShape& shape, Input& in) {
  std::vector<ModelCall> calls(1 + in.byte() % 3);
  std::vector<std::size_t> shifts;
  for (auto& c : calls) {
    c.iflag = flag_value(in);
    for (auto& s : c.steps) {
      const std::uint8_t what = in.byte();
      s.set_iflag = (what & 1) != 0;
      s.iflag = s.set_iflag ? flag_value(in) : 0;
      s.set_word1 = (what & 6) == 6;
      s.word1 = s.set_word1 ? ninit_value(in) : 0;
      s.scribble = (what & 8) != 0;
      s.junk = s.scribble ? in.word() : 0;
    }
    constexpr std::int64_t spar[] = {0, 1, 1, 2, -1};
    const std::uint8_t sel = in.byte();
    c.spar = sel < 250 ? spar[sel % 5] : in.integer();
    text80(in, c.mdir);
    text80(in, c.mdl);
    shifts.push_back(in.byte());
  }
  const ValuePool pool(in);
  for (std::size_t i = 0; i < calls.size(); ++i) calls[i].xm = pool.fill(shape.inputs, shifts[i]);
  return calls;
}

// One call of the model on FM filled with `fill`, checked against the
// request sequence.
inline ModelOutcome run_model(const ModelShape& shape, RecordView& rec, ModelCall c,
                              const Fill& fill) {
  // On the second fill the inputs that no residual reads hold junk.
  if (fill.real_bits == fill_b.real_bits) {
    for (std::size_t i : shape.unread) c.xm[i - 1] = fill_b.real();
  }
  auto& h = host::host();
  h.spar = c.spar;
  std::memcpy(h.mdir, c.mdir, 80);
  std::memcpy(h.mdl, c.mdl, 80);
  h.steps = c.steps;
  h.initial_first = c.iflag == 1;
  h.begin_call();

  HostArray<double> xm(c.xm);
  HostArray<double> fm(shape.residuals);
  fm.fill(fill.real());
  HostArray<std::int64_t> iflag(std::vector<std::int64_t>{c.iflag});
  shape.model(nullptr, nullptr, xm.data(), fm.data(), iflag.data());
  const std::int64_t iflag_out = iflag.data()[0];
  if (tracing()) {
    std::fprintf(stderr, "call: IFLAG %lld -> %lld, %zu service calls, NINIT seen %lld\n",
                 static_cast<long long>(c.iflag), static_cast<long long>(iflag_out), h.events,
                 static_cast<long long>(rec.ninit_value));
  }

  HCRKIN_FUZZ_CHECK(same_bits(xm.values(), c.xm));
  const ModelOutcome untouched_fm{false, fm.values()};

  std::size_t next = 0;
  auto event = [&]() -> const host::Event& {
    HCRKIN_FUZZ_CHECK(next < h.events);
    return h.trace[next++];
  };
  auto registration = [&](const host::Event& e, bool initial, std::int64_t iflag_in) {
    HCRKIN_FUZZ_CHECK(e.service == host::Service::modlinit && e.initial == initial);
    HCRKIN_FUZZ_CHECK(e.iflag == iflag.data() && e.iflag_in == iflag_in);
    same_address(initial ? rec.ninit : rec.ireg1, e.word1);
    same_address(initial ? rec.mdlnam : rec.mdlnm2, e.name);
    same_address(rec.words[0], e.word3);
    same_address(rec.words[1], e.word4);
    same_address(rec.words[2], e.word5);
  };
  auto finished = [&](std::int64_t expected_iflag) {
    HCRKIN_FUZZ_CHECK(next == h.events);
    HCRKIN_FUZZ_CHECK(iflag_out == expected_iflag);
  };

  if (c.iflag == 1) {
    const host::Event& mdir = event();
    HCRKIN_FUZZ_CHECK(mdir.service == host::Service::setting_char &&
                      std::strcmp(mdir.key, "MDIR") == 0);
    const host::Event& init = event();
    registration(init, true, 1);
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    HCRKIN_FUZZ_CHECK(init.word1_in == (rec.ninit_value < max ? rec.ninit_value + 1 : max));
    HCRKIN_FUZZ_CHECK(init.name_in == rec.name);
    rec.ninit_value = init.word1_out;
    if (init.word1_out > 10) {
      finished(-1);
      HCRKIN_FUZZ_CHECK(untouched(untouched_fm.fm, 0, fill));
      return untouched_fm;
    }
    if (init.iflag_out != 1) {
      finished(init.iflag_out);
      HCRKIN_FUZZ_CHECK(untouched(untouched_fm.fm, 0, fill));
      return untouched_fm;
    }
  }
  const host::Event& per_call = event();
  registration(per_call, false, c.iflag);
  const std::int64_t flag = per_call.iflag_out;
  if (flag == 2) {
    const host::Event& spar = event();
    HCRKIN_FUZZ_CHECK(spar.service == host::Service::setting_int);
    finished(2);
    return {true, fm.values()};
  }
  if (flag == 5) {
    const host::Event& mdl = event();
    HCRKIN_FUZZ_CHECK(mdl.service == host::Service::setting_char &&
                      std::strcmp(mdl.key, "MDL") == 0);
    std::memcpy(rec.name.data(), c.mdl, 7);
  }
  finished(flag);
  HCRKIN_FUZZ_CHECK(untouched(untouched_fm.fm, 0, fill));
  return untouched_fm;
}

// The registration record is distinct storage, apart from the host's arrays.
inline void check_record(const RecordView& rec) {
  const void* all[] = {rec.ninit,    rec.mdlnam,   rec.ireg1,   rec.mdlnm2,
                       rec.words[0], rec.words[1], rec.words[2]};
  for (std::size_t i = 0; i < 7; ++i) {
    for (std::size_t j = i + 1; j < 7; ++j) {
      HCRKIN_FUZZ_CHECK(all[i] == nullptr || all[i] != all[j]);
    }
  }
}

inline void check_model_sequence(const ModelShape& shape, RecordView& rec,
                                 const std::vector<ModelCall>& calls) {
  std::vector<ModelOutcome> first;
  for (const ModelCall& c : calls) {
    const ModelOutcome a = run_model(shape, rec, c, fill_a);
    const ModelOutcome b = run_model(shape, rec, c, fill_b);
    // NINIT may have moved on between the two, so only evaluations compare.
    if (a.evaluated && b.evaluated) HCRKIN_FUZZ_CHECK(same_bits(a.fm, b.fm));
    first.push_back(a);
  }
  const ModelOutcome again = run_model(shape, rec, calls[0], fill_a);
  if (first[0].evaluated && again.evaluated) HCRKIN_FUZZ_CHECK(same_bits(first[0].fm, again.fm));
  check_record(rec);
}

}  // namespace hcrkin::fuzz
