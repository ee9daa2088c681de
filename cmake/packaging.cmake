# What an installation holds besides the library (cmake/install.cmake), and
# the Debian packages CPack makes of it. Included at the end of the top-level
# CMakeLists.txt, once the tools' targets exist.
#
# cmake --install adds, under the prefix:
#   <bindir>/hcrhost, the reference host;
#   <libdir>/libhcrkin-trace.so, the recording build, next to libhcrkin.so;
#   <mandir>/man1/hcrhost.1.gz, made from hcrhost --help by help2man;
#   <docdir> (share/doc/hcrkin): README.md, docs/*.md, the JSON schemas of
#       docs/ and LICENSE.
#
# cpack -G DEB (from the build directory) makes three packages, split as
# Debian splits a shared library:
#   libhcrkin0      the plug-in under its SONAME (component runtime);
#   libhcrkin-dev   the link-time name libhcrkin.so, the headers, the CMake
#                   package, hcrkin.pc and the documentation (development);
#   hcrkin-tools    hcrhost, libhcrkin-trace.so and the man page (tools).
# Each holds the licence as /usr/share/doc/<package>/copyright and a
# changelog.gz. The libraries go to <libdir> as configured: configure with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch directory
# (lib/x86_64-linux-gnu); with another prefix it is /usr/lib.
include(GNUInstallDirs)

# --- The tools.
if(TARGET hcrhost)
  # Where an installed hcrhost finds the library when --lib is not given: the
  # SONAME in <libdir>, relative to <bindir> so that the tree may move.
  # (HCRKIN_SONAME is install.cmake's.)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    set(HCRHOST_INSTALLED_LIBRARY ${CMAKE_INSTALL_LIBDIR}/${HCRKIN_SONAME})
  else()
    file(RELATIVE_PATH HCRHOST_INSTALLED_LIBRARY /prefix/${CMAKE_INSTALL_BINDIR}
         /prefix/${CMAKE_INSTALL_LIBDIR}/${HCRKIN_SONAME})
  endif()
  target_compile_definitions(hcrkin_hostlib PRIVATE
                             HCRHOST_INSTALLED_LIBRARY="${HCRHOST_INSTALLED_LIBRARY}")

  install(TARGETS hcrhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # A plug-in loaded by path in place of libhcrkin.so: no SONAME version and
  # no link-time name of its own.
  install(TARGETS hcrkin-trace LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools)

  find_program(HCRKIN_HELP2MAN help2man)
  find_program(HCRKIN_GZIP gzip)
  if(HCRKIN_HELP2MAN AND HCRKIN_GZIP)
    set(HCRKIN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/hcrhost.1.gz)
    add_custom_command(
      OUTPUT ${HCRKIN_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -DHCRHOST=$<TARGET_FILE:hcrhost> -DHELP2MAN=${HCRKIN_HELP2MAN}
              -DGZIP=${HCRKIN_GZIP} -DOUTPUT=${HCRKIN_MAN_PAGE} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
              -P ${CMAKE_CURRENT_LIST_DIR}/hcrhost-man.cmake
      DEPENDS hcrhost ${CMAKE_CURRENT_LIST_DIR}/hcrhost-man.cmake
      COMMENT "Man page hcrhost.1 from hcrhost --help (help2man)")
    add_custom_target(hcrhost_man ALL DEPENDS ${HCRKIN_MAN_PAGE})
    install(FILES ${HCRKIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  else()
    message(STATUS "help2man or gzip not found: hcrhost is installed without its man page "
                   "(scripts/setup installs help2man)")
  endif()
endif()

# --- Documentation and licence, for integrators.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.md" PATTERN "*.json")

# --- Debian packages.
set(HCRKIN_PACKAGE_MAINTAINER "hcrkin developers <hcrkin@localhost>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hcrkin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HCRKIN_PACKAGE_MAINTAINER})
# Each package's description is its own: the first line the summary, the
# rest the long description (CPack indents and wraps it). No package-wide
# summary is set, since CPack would put it before each.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET hcrhost)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on libc6, libstdc++6 and the like from the files' own NEEDED
# entries; libhcrkin0 gets a shlibs file, so that programs linked against it
# are given a dependency on it in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(HCRKIN_SAME_LIBRARY "libhcrkin0 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libhcrkin0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "hydrocracking reactor model equations for process simulators
libhcrkin.so is a plug-in that an equation-oriented process simulator loads
with dlopen: the equations of a hydrocracking reactor block, its reaction
rates, two relations and two user models (catalyst deactivation, light-ends
split), with exact analytic Jacobians. The simulator provides seven host
services (KSV_*) by name.")

# Packages with a shared library in the library directory ask for ldconfig
# through dpkg's trigger (cmake/debian/triggers).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhcrkin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${HCRKIN_SAME_LIBRARY})
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "hydrocracking reactor model equations: headers and integrator's guide
The C headers of the plug-in's ABI (the six exports and the seven host
services), the Fortran interface module as source, the CMake package
(find_package(hcrkin)) and hcrkin.pc, and the integrator's guide.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME hcrkin-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# hcrhost loads the library by its SONAME (it links nothing of it).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${HCRKIN_SAME_LIBRARY})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "hydrocracking reactor model equations: reference host and recorder
hcrhost loads libhcrkin.so as a simulator does: it solves a reactor case,
checks a library build against its ABI before a simulator loads it,
describes every export, and replays the calls that the recording build
libhcrkin-trace.so (installed next to libhcrkin.so) wrote to a trace file.")

# Binaries stripped, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Debian wants the licence and a changelog of each package in its own
# documentation directory; a plain cmake --install keeps the one copy of the
# licence in <docdir>.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-package-docs.cmake)

include(CPack)
