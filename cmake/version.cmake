# The version is written twice: in project(hcrkin VERSION ...) for the
# SONAME, the CMake package, hcrkin.pc and the Debian packages, and as
# HCRKIN_VERSION_* macros in include/hcrkin/hcrkin.h for sources that include
# the headers without CMake. The header is the one users see, so it is not
# generated; instead the configuration stops when the two disagree.
set(HCRKIN_VERSION_HEADER ${PROJECT_SOURCE_DIR}/include/hcrkin/hcrkin.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                        ${HCRKIN_VERSION_HEADER})
file(STRINGS ${HCRKIN_VERSION_HEADER} HCRKIN_VERSION_LINES
     REGEX "^#define HCRKIN_VERSION_(MAJOR|MINOR|PATCH|STRING) ")

set(HCRKIN_VERSION_MISMATCH)
foreach(part MAJOR MINOR PATCH STRING)
  if(part STREQUAL "STRING")
    set(expected "\"${PROJECT_VERSION}\"")
  else()
    set(expected ${PROJECT_VERSION_${part}})
  endif()
  set(found)
  foreach(line ${HCRKIN_VERSION_LINES})
    if(line MATCHES "^#define HCRKIN_VERSION_${part} +([^ ]+)$")
      set(found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT found STREQUAL expected)
    if(found STREQUAL "")
      set(found "no such definition")
    endif()
    string(APPEND HCRKIN_VERSION_MISMATCH
           "\n  HCRKIN_VERSION_${part}: expected ${expected}, found ${found}")
  endif()
endforeach()
if(HCRKIN_VERSION_MISMATCH)
  message(FATAL_ERROR "include/hcrkin/hcrkin.h does not carry the project version "
                      "${PROJECT_VERSION} of CMakeLists.txt:${HCRKIN_VERSION_MISMATCH}\n"
                      "Change both together.")
endif()
