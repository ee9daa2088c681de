// DEACTC, the catalyst deactivation model: 45 inputs and 32 residuals in arrays of
// exactly that size, any request flag, a registration service that rewrites
// IFLAG and NINIT from the input, any "SPAR" answer, any doubles.
#include <hcrkin/hcrkin.h>

#include "support/user_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::fuzz;
  static RecordView record;  // the model's registration record, as the host sees it
  static const ModelShape shape{DEACTC, 45, 32, {}};  // every input is read
  Input in(data, size);
  check_model_sequence(shape, record, decode_model_calls(shape, in));
  return 0;
}
