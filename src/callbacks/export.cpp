// Exported entry points of the two relations: raw host pointers become typed
// 1-based views, and one internal function answers the request.
#include <hcrkin/hcrkin.h>

#include "callbacks/relations.h"

using hcrkin::IndexRecord;
using hcrkin::parse_request;
using hcrkin::Positions;
using hcrkin::Residuals;
using hcrkin::Values;
using hcrkin::Variables;

// The unnamed pointers hold their places in the host's argument list and are never read; removing
// one would shift r, x and all the outputs after it.
extern "C" void QW_HCR_UKINCEQN(const char* request, const void*, const void*, const void*,
                                const int64_t* r, double* x, const void*, double* f, double* jval,
                                int64_t* nz, int64_t* irow, int64_t* jcol) {
  // The Equality type selects the overload of evaluate. Building a view only stores the address,
  // so an output array the request does not use is never touched.
  hcrkin::relations::evaluate(parse_request(request),
                              hcrkin::relations::Equality{IndexRecord(r), Variables(x)},
                              {Residuals(f), Values(jval), nz, Positions(irow), Positions(jcol)});
}

// The extra unnamed pointer before r is the only difference from the argument list above.
extern "C" void QW_HCR_UKINREQN(const char* request, const void*, const void*, const void*,
                                const void*, const int64_t* r, double* x, const void*, double* f,
                                double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  // Product selects the other overload, which reads R(11), R(12) and R(3).
  hcrkin::relations::evaluate(parse_request(request),
                              hcrkin::relations::Product{IndexRecord(r), Variables(x)},
                              {Residuals(f), Values(jval), nz, Positions(irow), Positions(jcol)});
}
