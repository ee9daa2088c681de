// A parameter of a bed a study may vary: the quantities the host rows fix
// (bed/sensitivity.h differentiates the outlet with respect to them).
#pragma once

#include <cstddef>
#include <string>

namespace hcrhost::bed {

// A parameter of a bed a study may vary, by its case-file name.
struct BedParameter {
  enum class Kind {
    multiplier,            // reactions[i].multiplier, A_ref
    activation_energy,     // reactions[i].activation_energy, J/mol
    equilibrium_constant,  // reactions[i].equilibrium_constant
    block_parameter,       // block_parameters[j], P(j + 1), 0-based as the case's array
    catalyst_amount,       // bed.catalyst_amount, t
    temperature,           // bed.temperature, K (the reference temperature held)
    heat_of_reaction,      // bed.reactions[i].heat_of_reaction, J per mol of reaction
    quench_flow,           // bed.quench[i].flow, kmol/h
    quench_temperature,    // bed.quench[i].temperature, K
    pressure_drop,         // bed.beds[i].pressure_drop, Pa
  } kind;
  std::size_t index = 0;  // i or j
  std::string name;
};

}  // namespace hcrhost::bed
