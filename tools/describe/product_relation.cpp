// QW_HCR_UKINREQN, the product relation X(R(11))·X(R(12)) = X(R(3)).
#include <string>
#include <vector>

#include "metadata.h"
#include "metadata_support.h"

namespace hcrkin::describe::metadata {

Export product_relation() {
  // This order, 11, 12, 3, must match the Jacobian value and column texts below, which are written
  // by hand.
  const std::vector<RelationVariable> variables = {
      {11, "factor", "the relation's own variable, set to X(R(3))/X(R(12)) by 'I'",
       "host's unit (X(R(3)) per unit of X(R(12)))", true},
      {12, "other_factor", "the other factor", "host's unit"},
      {3, "product", "the product", "host's unit"},
  };
  Export e;
  e.name = "QW_HCR_UKINREQN";
  e.kind = "equation_callback";
  e.summary = "product relation X(R(11))·X(R(12)) = X(R(3)); one equation";
  // The values are the derivatives of F(1) by each variable in turn: the other factor, the own
  // variable, and -1 for the product.
  e.arguments = relation_arguments(6, variables, {"R", "I", "J"}, "(X(R(12)), X(R(11)), -1)",
                                   "(R(11), R(12), R(3))");
  e.index_record = {{3, "X(R(3))", "the product"},
                    {11, "X(R(11))", "the relation's own variable"},
                    {12, "X(R(12))", "the other factor"}};
  // 'I' leaves out X(R(11)) because it sets it: a product of 6 and another factor of 3 give 2. 'J'
  // leaves out X(R(3)), whose derivative is constant.
  e.requests = relation_requests(variables, {"X(R(11))", "X(R(12))", "X(R(3))"},
                                 {"X(R(3))", "X(R(12))"}, {"X(R(11))", "X(R(12))"});
  e.equations = {
      {1, "F(1)", "product", "X(R(11))·X(R(12)) - X(R(3)), the product formed first", "X(R(11))"}};
  e.variables = relation_variables(variables);
  return e;
}

}  // namespace hcrkin::describe::metadata
