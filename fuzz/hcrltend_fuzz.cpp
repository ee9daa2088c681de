// HCRLTEND, the light-ends distribution model: 206 inputs and 98 residuals in arrays of
// exactly that size, any request flag, a registration service that rewrites
// IFLAG and NINIT from the input, any "SPAR" answer, any doubles.
#include <hcrkin/hcrkin.h>

#include <utility>

#include "support/user_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::fuzz;
  static RecordView record;  // the model's registration record, as the host sees it
  // XM(5) to XM(10) and the parameter slots of the groups that repeat an
  // earlier group's terms are read by nothing.
  static const ModelShape shape = [] {
    ModelShape s{HCRLTEND, 206, 98, {}};
    for (auto [first, last] :
         {std::pair{5, 10}, {20, 23}, {27, 29}, {38, 53}, {56, 57}, {89, 103}}) {
      for (int i = first; i <= last; ++i) s.unread.push_back(static_cast<std::size_t>(i));
    }
    return s;
  }();
  Input in(data, size);
  check_model_sequence(shape, record, decode_model_calls(shape, in));
  return 0;
}
