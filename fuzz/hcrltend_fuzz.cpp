// HCRLTEND, the light-ends distribution model: 206 inputs and 98 residuals in arrays of
// exactly that size, any request flag, a registration service that rewrites
// IFLAG and NINIT from the input, any "SPAR" answer, any doubles.
#include <hcrkin/hcrkin.h>

#include "support/user_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::fuzz;
  static RecordView record;  // the model's registration record, as the host sees it
  const ModelShape shape{HCRLTEND, 206, 98};
  Input in(data, size);
  check_model_sequence(shape, record, decode_model_calls(shape, in));
  return 0;
}
