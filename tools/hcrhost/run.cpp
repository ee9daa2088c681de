#include "commands.h"

namespace hcrhost {
int run_command(const RunCommand&) { return 0; }
}  // namespace hcrhost
