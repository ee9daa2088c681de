// Exported entry point of the rate equation: raw host pointers become typed
// 1-based views, and one internal function answers the request.
#include <hcrkin/hcrkin.h>

#include "rates/rate.h"

using hcrkin::IndexRecord;
using hcrkin::parse_request;
using hcrkin::Positions;
using hcrkin::Residuals;
using hcrkin::Values;
using hcrkin::View1;

extern "C" void QW_HCR_UKINRATE(const char* request, const void*, const void*, const void*,
                                const int64_t* irxn, const void* lrev, const void* lrevr,
                                const void*, const int64_t* icomp, const double* rpar, const void*,
                                const int64_t* iprod, const void*, const int64_t* r,
                                const double* x, double* f, double* jval, int64_t* nz,
                                int64_t* jcol) {
  hcrkin::rates::evaluate(parse_request(request),
                          {irxn, lrev, lrevr, View1(icomp), View1(rpar), View1(iprod),
                           IndexRecord(r), hcrkin::ConstVariables(x)},
                          {Residuals(f), Values(jval), nz, Positions(jcol)});
}
