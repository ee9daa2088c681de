// The request and registration protocol that both user models follow, and
// the registration record each of them keeps for the life of the library.
#pragma once

#include <cstdint>

#include "callbacks/frame.h"
#include "host/ksv.h"

namespace hcrkin::models {

// Request flag values of a user model.
inline constexpr std::int64_t initialise_request = 1;
inline constexpr std::int64_t evaluate_request = 2;
inline constexpr std::int64_t name_request = 5;
inline constexpr std::int64_t refused = -1;  // written back for a refused initialise request

// A model accepts this many initialise requests in the life of the library.
inline constexpr std::int64_t initialise_limit = 10;

// One model's registration state. It lives in static storage from loading to
// unloading and starts all zero (the texts hold zero bytes until written).
// The model writes only MDIRTX, NINIT and MDLNAM; the other fields are
// storage at fixed addresses that the registration service owns.
struct Registration {
  host::Text<80> mdirtx;  // answer to the latest "MDIR" query; read by nothing
  std::int64_t ninit;     // initialise requests received
  host::Text<7> mdlnam;   // name text of the latest name request
  host::Text<7> mdlnm2;   // name field of the per-call registration call
  std::int64_t ireg1;
  std::int64_t ireg2;
  std::int64_t ireg3;
  std::int64_t ireg4;
};

// A model's evaluation: writes its residuals into FM from XM, given the
// host's answer to the "SPAR" query.
using Evaluate = void (*)(ConstVariables xm, Residuals fm, std::int64_t spar);

// Answers one call of a user model: the initialise steps when *iflag is 1
// (the "MDIR" query, counting, the initial registration call, the limit of
// ten), then the per-call registration call, then the evaluation or the name
// fetch that the flag found after that call asks for. *iflag is read again
// after every registration call, since the service may rewrite it. FM is
// written by the evaluation only; XM is handed to it unread.
void run_protocol(Registration& registration, ConstVariables xm, Residuals fm, std::int64_t* iflag,
                  Evaluate evaluate);

}  // namespace hcrkin::models
