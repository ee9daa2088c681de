// Exported entry points of the two user models: raw host pointers become
// 1-based views, and the model answers the request. Arguments 1 and 2 are
// not read.
#include <hcrkin/hcrkin.h>

#include "models/models.h"

using hcrkin::ConstVariables;
using hcrkin::Residuals;

extern "C" void DEACTC(const void*, const void*, const double* xm, double* fm, int64_t* iflag) {
  hcrkin::models::deactc(ConstVariables(xm), Residuals(fm), iflag);
}

extern "C" void HCRLTEND(const void*, const void*, const double* xm, double* fm, int64_t* iflag) {
  hcrkin::models::hcrltend(ConstVariables(xm), Residuals(fm), iflag);
}
