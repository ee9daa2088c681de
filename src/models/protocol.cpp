#include "models/protocol.h"

#include <limits>

namespace hcrkin::models {
namespace {

constexpr char mdir_key[] = "MDIR";
constexpr char mdl_key[] = "MDL";
constexpr char spar_key[] = "SPAR";

template <std::size_t N>
constexpr std::int64_t key_length(const char (&)[N]) {
  return static_cast<std::int64_t>(N - 1);
}

// An 80-character text setting. The area starts blank so that a host which
// fills less of it than it should leaves blanks, not stack garbage.
host::Text<80> text_setting(const char* key, std::int64_t key_len) {
  host::Text<80> answer;
  host::copy_text(answer.chars, answer.length, "", 0);
  KSV_CHAR(answer.chars, answer.length, key, key_len);
  return answer;
}

// NINIT only counts upwards. The service may have written any value into
// it, so the count stops at the largest integer instead of overflowing;
// such a count is far past the limit either way.
void count_initialise_request(std::int64_t& ninit) {
  if (ninit < std::numeric_limits<std::int64_t>::max()) ++ninit;
}

// Steps of an initialise request before the per-call registration call.
// Returns whether the request goes on to that call.
bool initialise(Registration& reg, std::int64_t* iflag) {
  const host::Text<80> mdir = text_setting(mdir_key, key_length(mdir_key));
  host::copy_text(reg.mdirtx.chars, reg.mdirtx.length, mdir.chars, mdir.length);
  count_initialise_request(reg.ninit);
  KSV_MODLINIT(&reg.ninit, reg.mdlnam.chars, &reg.ireg2, &reg.ireg3, &reg.ireg4, iflag,
               reg.mdlnam.length);
  if (reg.ninit > initialise_limit) {
    *iflag = refused;  // whatever the service wrote
    return false;
  }
  return *iflag == initialise_request;
}

void register_call(Registration& reg, std::int64_t* iflag) {
  KSV_MODLINIT(&reg.ireg1, reg.mdlnm2.chars, &reg.ireg2, &reg.ireg3, &reg.ireg4, iflag,
               reg.mdlnm2.length);
}

void fetch_name(Registration& reg) {
  const host::Text<80> mdl = text_setting(mdl_key, key_length(mdl_key));
  host::copy_text(reg.mdlnam.chars, reg.mdlnam.length, mdl.chars, mdl.length);
}

}  // namespace

void run_protocol(Registration& registration, ConstVariables xm, Residuals fm, std::int64_t* iflag,
                  Evaluate evaluate) {
  if (*iflag == initialise_request && !initialise(registration, iflag)) return;
  register_call(registration, iflag);
  if (*iflag == evaluate_request) {
    evaluate(xm, fm, KSV_INT(spar_key, key_length(spar_key)));
  } else if (*iflag == name_request) {
    fetch_name(registration);
  }
}

}  // namespace hcrkin::models
