# hcrkin_add_equations(<target> [DEFINITIONS <definition>...] [OPTIONS <option>...])
#
# Adds <target>, an OBJECT library of the library's equations (every source
# under src/), compiled the way the plug-in needs them; the flags are stated
# here and nowhere else:
#   - position-independent, for a shared library;
#   - hidden visibility, inline functions included: only the six exports,
#     marked by HCRKIN_EXPORT once HCRKIN_BUILDING_LIBRARY is defined, are
#     seen from outside;
#   - no exceptions (nothing may unwind across the ABI) and no RTTI (the
#     equations need none);
#   - the public ABI (include/) and the library's own headers (src/) on the
#     include path, for the equations alone.
# DEFINITIONS and OPTIONS add to these: the recording build's renames of the
# exports and services, the fuzzing build's instrumentation. Users:
# src/CMakeLists.txt (the plug-in and hcrkin_core), tools/trace (the recording
# library), fuzz/ (the fuzz targets).
include_guard(GLOBAL)

function(hcrkin_add_equations target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "DEFINITIONS;OPTIONS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hcrkin_add_equations: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include
                                                ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE HCRKIN_BUILDING_LIBRARY ${ARG_DEFINITIONS})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti ${ARG_OPTIONS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()
