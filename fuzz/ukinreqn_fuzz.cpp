// QW_HCR_UKINREQN, the product X(R(11)) * X(R(12)) = X(R(3)): any request
// byte, any positions (coinciding ones included), any doubles (a zero
// divisor in 'I' included).
#include <hcrkin/hcrkin.h>

#include "support/relation.h"

namespace {

void invoke(const char* request, const std::int64_t* r, double* x, double* f, double* jval,
            std::int64_t* nz, std::int64_t* irow, std::int64_t* jcol) {
  QW_HCR_UKINREQN(request, nullptr, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, nz, irow,
                  jcol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hcrkin::fuzz::Input in(data, size);
  const hcrkin::fuzz::RelationShape shape{12, 11, {3, 12}, 3};
  hcrkin::fuzz::check_sequence(hcrkin::fuzz::decode_relation_cases(shape, invoke, in));
  return 0;
}
