// The bed section of a case and its reader belong to the host library's case
// loader (hostlib/bed_section.h); the bed engine takes the BedInput it reads.
#pragma once

#include "hostlib/bed_section.h"
