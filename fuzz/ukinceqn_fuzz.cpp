// QW_HCR_UKINCEQN, the equality X(R(9)) = X(R(3)): any request byte, any
// pair of positions (equal ones included), any doubles.
#include <hcrkin/hcrkin.h>

#include "support/relation.h"

namespace {

void invoke(const char* request, const std::int64_t* r, double* x, double* f, double* jval,
            std::int64_t* nz, std::int64_t* irow, std::int64_t* jcol) {
  QW_HCR_UKINCEQN(request, nullptr, nullptr, nullptr, r, x, nullptr, f, jval, nz, irow, jcol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hcrkin::fuzz::Input in(data, size);
  const hcrkin::fuzz::RelationShape shape{9, 9, {3}, 2};
  hcrkin::fuzz::check_sequence(hcrkin::fuzz::decode_relation_cases(shape, invoke, in));
  return 0;
}
