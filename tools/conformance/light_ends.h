// The light-ends groups of HCRLTEND as the conformance checks expect them,
// now in expectations.h with the checks' other expectations. Kept for the
// reference host until it reads the groups from the library's own table
// (models/hcrltend_groups.h); no host should take them from here.
#pragma once

#include "expectations.h"
