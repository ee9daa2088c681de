// The host services for fuzzing: a small, non-logging host that answers from
// values the fuzz input chose, checks every argument the library hands over
// against the service contract (aborting on a violation), and keeps a short
// trace of the current export call so that the targets can check the order
// of service calls. Single-threaded, as libFuzzer runs its targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hcrkin::fuzz::host {

enum class Service : std::uint8_t {
  eucindex,
  eucdef,
  eucconv,
  dln,
  setting_int,
  setting_char,
  modlinit
};

// What KSV_MODLINIT does on one call, from the fuzz input.
struct RegistrationStep {
  bool set_iflag = false;
  std::int64_t iflag = 0;
  bool set_word1 = false;  // NINIT on the initial call, IREG1 on the per-call one
  std::int64_t word1 = 0;
  bool scribble = false;  // overwrite the words (and, per-call, the name) with junk
  std::uint64_t junk = 0;
};

struct Event {
  Service service;
  // KSV_MODLINIT
  bool initial = false;  // the initial registration call (first call of an initialise request)
  const void* word1 = nullptr;
  const void* name = nullptr;
  const void* word3 = nullptr;
  const void* word4 = nullptr;
  const void* word5 = nullptr;
  const void* iflag = nullptr;
  std::int64_t word1_in = 0;   // value found in word1 on entry
  std::int64_t word1_out = 0;  // value left there
  std::int64_t iflag_in = 0;
  std::int64_t iflag_out = 0;
  std::array<char, 7> name_in{};  // the 7 name characters on entry
  // KSV_CHAR / KSV_INT: which key ("MDIR", "MDL", "SPAR")
  char key[5] = {};
  // KSV_EUCCONV: the index converted; KSV_DLN: the address given
  std::int64_t index = 0;
  const void* address = nullptr;
};

struct Host {
  // Unit services (KSV_EUCINDEX, KSV_EUCDEF, KSV_EUCCONV).
  std::int64_t eucindex_index = 31;
  std::int64_t eucdef_index = 47;
  double first_result[2] = {1.0, 1.0};  // answered for eucindex_index, eucdef_index
  double second_result = 0.0;
  // The host arguments 12 to 14 the current call received: the unit services
  // must be handed exactly these addresses.
  const void* host12 = nullptr;
  const void* host13 = nullptr;
  const void* host14 = nullptr;

  // Settings.
  std::int64_t spar = 0;
  char mdir[80] = {};
  char mdl[80] = {};

  // Registration: the steps for the successive KSV_MODLINIT calls of the
  // current export call, and whether the first one is the initial call.
  std::array<RegistrationStep, 2> steps{};
  bool initial_first = false;

  // Set by a target to call the library again from inside a service (the
  // first KSV_EUCCONV or KSV_DLN call that sees it takes and runs it once).
  std::function<void()> reenter;

  // Trace of the current export call.
  std::array<Event, 8> trace{};
  std::size_t events = 0;
  std::size_t modlinit_calls = 0;

  // Starts a new export call: clears the trace.
  void begin_call() {
    events = 0;
    modlinit_calls = 0;
  }
  Event& record(Service s);
};

Host& host();

}  // namespace hcrkin::fuzz::host
