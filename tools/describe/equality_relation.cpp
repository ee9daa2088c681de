// QW_HCR_UKINCEQN, the equality relation X(R(9)) = X(R(3)).
#include <string>
#include <vector>

#include "metadata.h"
#include "metadata_support.h"

namespace hcrkin::describe::metadata {

Export equality_relation() {
  Export e;
  e.name = "QW_HCR_UKINCEQN";
  e.kind = "equation_callback";
  e.summary = "equality relation X(R(9)) = X(R(3)); one equation";
  e.arguments = {
      {1, "request", "char", "1", "request character", every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      {5, "R", "int64[]", "9", "index record; only R(3) and R(9) are read, on every call",
       every_request, no_request},
      {6, "X", "double[]", "positions given by R", "variable vector", {"R", "I"}, {"I"}},
      unused(7),
      {8, "F", "double[]", "1", "residual F(1)", no_request, {"R"}},
      {9, "JVAL", "double[]", "2", "Jacobian values (1, -1)", no_request, {"J"}},
      {10, "NZ", "int64", "1", "entry count: 2 for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {11, "IROW", "int64[]", "2", "rows (1, 1)", no_request, {"S"}},
      {12, "JCOL", "int64[]", "2", "columns (R(9), R(3))", no_request, {"S"}},
  };
  e.index_record = {{3, "X(R(3))", "the variable copied"},
                    {9, "X(R(9))", "the relation's own variable"}};
  e.requests = {
      {"R", "residuals", {"R(3), R(9)", "X(R(9))", "X(R(3))"}, {"F(1)", "NZ = 0"}, {}},
      {"I", "initial values", {"R(3), R(9)", "X(R(3))"}, {"X(R(9))", "NZ = 0"}, {}},
      {"S", "structure", {"R(3), R(9)"}, {"IROW(1..2)", "JCOL(1..2)", "NZ = 2"}, {}},
      {"J", "Jacobian values", {"R(3), R(9)"}, {"JVAL(1..2)", "NZ = 2"}, {}},
      {"other", "unrecognised", {"R(3), R(9)"}, {"NZ = 0"}, {}},
  };
  e.equations = {{1, "F(1)", "equality", "X(R(9)) - X(R(3))", "X(R(9))"}};
  e.variables = {
      {"X(R(9))",
       "target",
       "the relation's own variable, set equal to X(R(3)) by 'I'",
       "host's unit (same as X(R(3)))",
       Causality::defined,
       "relation",
       x_at(9, 0),
       "",
       "",
       1,
       {1}},
      {"X(R(3))",
       "source",
       "the variable it equals",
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
