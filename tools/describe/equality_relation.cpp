// QW_HCR_UKINCEQN, the equality relation X(R(9)) = X(R(3)).
#include <string>
#include <vector>

#include "metadata.h"
#include "metadata_support.h"

namespace hcrkin::describe::metadata {

// The relation is linear with coefficients 1 and -1. With X(R(3)) = 5 and X(R(9)) = 7 the residual
// is 2, and 'I' brings it to 0.
Export equality_relation() {
  const std::vector<RelationVariable> variables = {
      {9, "target", "the relation's own variable, set equal to X(R(3)) by 'I'",
       "host's unit (same as X(R(3)))", true},
      {3, "source", "the variable it equals", "host's unit"},
  };
  Export e;
  e.name = "QW_HCR_UKINCEQN";
  e.kind = "equation_callback";
  e.summary = "equality relation X(R(9)) = X(R(3)); one equation";
  // 'J' is not among the requests that read X, because both derivatives are constants.
  e.arguments = relation_arguments(5, variables, {"R", "I"}, "(1, -1)", "(R(9), R(3))");
  e.index_record = {{3, "X(R(3))", "the variable copied"},
                    {9, "X(R(9))", "the relation's own variable"}};
  // 'I' reads X(R(3)) alone, since it overwrites X(R(9)).
  e.requests = relation_requests(variables, {"X(R(9))", "X(R(3))"}, {"X(R(3))"}, {});
  e.equations = {{1, "F(1)", "equality", "X(R(9)) - X(R(3))", "X(R(9))"}};
  e.variables = relation_variables(variables);
  return e;
}

}  // namespace hcrkin::describe::metadata
