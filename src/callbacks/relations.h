// The two single-equation relations.
#pragma once

#include "callbacks/frame.h"

namespace hcrkin::relations {

// Equality X(R(9)) = X(R(3)).
struct Equality {
  IndexRecord r;
  Variables x;
};

// Product X(R(11)) * X(R(12)) = X(R(3)).
struct Product {
  IndexRecord r;
  Variables x;
};

// What one request may write. Each request touches only its own outputs.
struct Outputs {
  Residuals f;
  Values jval;
  std::int64_t* nz;
  Positions irow;
  Positions jcol;
};

void evaluate(Request request, const Equality& eq, const Outputs& out);
void evaluate(Request request, const Product& eq, const Outputs& out);

}  // namespace hcrkin::relations
