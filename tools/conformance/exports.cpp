// The conformance checks' binding of the exports is the host kit's
// (hostkit/exports.cpp); nothing is left to define here, and this file goes
// once tools/CMakeLists.txt no longer lists it.
#include "conformance/exports.h"
