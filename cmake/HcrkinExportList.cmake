# hcrkin_read_export_list(<exports-var> <services-var>)
#
# Sets <exports-var> to the names of the library's exports and
# <services-var> to those of the host services, in the order of the export
# list, tools/hostkit/export_list.h, which this reads as text (its EXPORT(...)
# and SERVICE(...) lines). A change of that file configures the build again.
include_guard(GLOBAL)

function(hcrkin_read_export_list exports_var services_var)
  set(list_file ${PROJECT_SOURCE_DIR}/tools/hostkit/export_list.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  foreach(kind EXPORT SERVICE)
    file(STRINGS ${list_file} lines REGEX "^[ \t]*${kind}\\(")
    # The lines end in the macro's continuation backslash, which would
    # escape the separator of the list they are read into.
    string(REPLACE "\\" "" lines "${lines}")
    set(names)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*${kind}\\([ \t]*([A-Za-z0-9_]+).*" "\\1" name "${line}")
      list(APPEND names ${name})
    endforeach()
    if(NOT names)
      message(FATAL_ERROR "${list_file}: no ${kind}(...) lines")
    endif()
    set(names_${kind} ${names})
  endforeach()
  set(${exports_var} ${names_EXPORT} PARENT_SCOPE)
  set(${services_var} ${names_SERVICE} PARENT_SCOPE)
endfunction()
