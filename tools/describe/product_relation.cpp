// QW_HCR_UKINREQN, the product relation X(R(11))·X(R(12)) = X(R(3)).
#include <string>
#include <vector>

#include "metadata.h"
#include "metadata_support.h"

namespace hcrkin::describe::metadata {

Export product_relation() {
  Export e;
  e.name = "QW_HCR_UKINREQN";
  e.kind = "equation_callback";
  e.summary = "product relation X(R(11))·X(R(12)) = X(R(3)); one equation";
  e.arguments = {
      {1, "request", "char", "1", "request character", every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      unused(5),
      {6, "R", "int64[]", "12", "index record; only R(3), R(11) and R(12) are read, on every call",
       every_request, no_request},
      {7, "X", "double[]", "positions given by R", "variable vector", {"R", "I", "J"}, {"I"}},
      unused(8),
      {9, "F", "double[]", "1", "residual F(1)", no_request, {"R"}},
      {10, "JVAL", "double[]", "3", "Jacobian values (X(R(12)), X(R(11)), -1)", no_request, {"J"}},
      {11, "NZ", "int64", "1", "entry count: 3 for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {12, "IROW", "int64[]", "3", "rows (1, 1, 1)", no_request, {"S"}},
      {13, "JCOL", "int64[]", "3", "columns (R(11), R(12), R(3))", no_request, {"S"}},
  };
  e.index_record = {{3, "X(R(3))", "the product"},
                    {11, "X(R(11))", "the relation's own variable"},
                    {12, "X(R(12))", "the other factor"}};
  e.requests = {
      {"R",
       "residuals",
       {"R(3), R(11), R(12)", "X(R(11))", "X(R(12))", "X(R(3))"},
       {"F(1)", "NZ = 0"},
       {}},
      {"I",
       "initial values",
       {"R(3), R(11), R(12)", "X(R(3))", "X(R(12))"},
       {"X(R(11))", "NZ = 0"},
       {}},
      {"S", "structure", {"R(3), R(11), R(12)"}, {"IROW(1..3)", "JCOL(1..3)", "NZ = 3"}, {}},
      {"J",
       "Jacobian values",
       {"R(3), R(11), R(12)", "X(R(11))", "X(R(12))"},
       {"JVAL(1..3)", "NZ = 3"},
       {}},
      {"other", "unrecognised", {"R(3), R(11), R(12)"}, {"NZ = 0"}, {}},
  };
  e.equations = {
      {1, "F(1)", "product", "X(R(11))·X(R(12)) - X(R(3)), the product formed first", "X(R(11))"}};
  e.variables = {
      {"X(R(11))",
       "factor",
       "the relation's own variable, set to X(R(3))/X(R(12)) by 'I'",
       "host's unit (X(R(3)) per unit of X(R(12)))",
       Causality::defined,
       "relation",
       x_at(11, 0),
       "",
       "",
       1,
       {1}},
      {"X(R(12))",
       "other_factor",
       "the other factor",
       "host's unit",
       Causality::read,
       "relation",
       x_at(12, 0),
       "",
       "",
       0,
       {1}},
      {"X(R(3))",
       "product",
       "the product",
       "host's unit",
       Causality::read,
       "relation",
       x_at(3, 0),
       "",
       "",
       0,
       {1}},
  };
  return e;
}

}  // namespace hcrkin::describe::metadata
