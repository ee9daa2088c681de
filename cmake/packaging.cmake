# What an installation holds besides the library (cmake/install.cmake), and
# the Debian packages CPack makes of it. Included at the end of the top-level
# CMakeLists.txt, once the tools' targets exist.
#
# cmake --install adds, under the prefix:
#   <bindir>/hcrhost, the reference host;
#   <libdir>/hcrkin/libhcrkin-trace.so, the recording build, a plug-in loaded
#       by path (--lib), kept out of the library search path;
#   <datadir>/hcrkin/examples: the worked examples of examples/ and their data;
#   <mandir>/man1/hcrhost.1.gz, made from hcrhost --help by help2man;
#   <docdir> (share/doc/hcrkin): README.md, docs/*.md, the JSON schemas of
#       docs/ and LICENSE;
#   and, from python/CMakeLists.txt, the Python package in
#       lib/python3/dist-packages/hcrkin.
#
# cpack -G DEB (from the build directory) makes four packages, split as
# Debian splits a shared library and its bindings:
#   libhcrkin0      the plug-in under its SONAME (component runtime);
#   libhcrkin-dev   the link-time name libhcrkin.so, the headers, the CMake
#                   package, hcrkin.pc and the documentation (development);
#   hcrkin-tools    hcrhost, libhcrkin-trace.so, the examples and the man
#                   page (tools);
#   python3-hcrkin  the Python package for Debian's python3 (python), when
#                   it is built.
# Each holds the licence as /usr/share/doc/<package>/copyright and a
# changelog.gz. The packages install under HCRKIN_PACKAGE_PREFIX (/usr), the
# libraries in <libdir> as configured: Debian's multiarch directory
# (lib/x86_64-linux-gnu) by default (install.cmake).
include(GNUInstallDirs)
set(HCRKIN_PACKAGE_PREFIX /usr)
set(HCRKIN_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/hcrkin/examples)
set(HCRKIN_INSTALL_TRACEDIR ${CMAKE_INSTALL_LIBDIR}/hcrkin)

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

  # Where hcrhost --help (and so the man page) says the examples are: where
  # the Debian packages put them, and the same under any other prefix.
  if(IS_ABSOLUTE ${HCRKIN_INSTALL_EXAMPLESDIR})
    set(hcrkin_packaged_examples ${HCRKIN_INSTALL_EXAMPLESDIR})
  else()
    set(hcrkin_packaged_examples ${HCRKIN_PACKAGE_PREFIX}/${HCRKIN_INSTALL_EXAMPLESDIR})
  endif()
  target_compile_definitions(hcrhost PRIVATE HCRHOST_PACKAGED_EXAMPLES="${hcrkin_packaged_examples}"
                             HCRHOST_INSTALLED_EXAMPLES="${HCRKIN_INSTALL_EXAMPLESDIR}")

  install(TARGETS hcrhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # A plug-in loaded by path (--lib) in place of libhcrkin.so, never linked
  # or found by name: no SONAME version, no link-time name, and a private
  # directory, out of the dynamic linker's search path.
  install(TARGETS hcrkin-trace LIBRARY DESTINATION ${HCRKIN_INSTALL_TRACEDIR} COMPONENT tools)
  # The worked examples and their data, as they are in the source tree: the
  # cases name no other file (hcrhost fit takes the test runs' CSV on its
  # command line).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${HCRKIN_INSTALL_EXAMPLESDIR}
          COMPONENT tools PATTERN CMakeLists.txt EXCLUDE)

  find_program(HCRKIN_HELP2MAN help2man)
  find_program(HCRKIN_GZIP gzip)
  if(HCRKIN_HELP2MAN AND HCRKIN_GZIP)
    set(HCRKIN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/hcrhost.1.gz)
    add_custom_command(
      OUTPUT ${HCRKIN_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -DHCRHOST=$<TARGET_FILE:hcrhost> -DHELP2MAN=${HCRKIN_HELP2MAN}
              -DGZIP=${HCRKIN_GZIP} -DOUTPUT=${HCRKIN_MAN_PAGE} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
              -DTRACE_LIBRARY=${HCRKIN_INSTALL_TRACEDIR}/$<TARGET_FILE_NAME:hcrkin-trace>
              -DPACKAGE_PREFIX=${HCRKIN_PACKAGE_PREFIX}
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
# The Maintainer field and the changelogs' signature. The default names the
# project's packaging address under example.org, a domain that is never
# anyone's: set the real one before publishing packages.
set(hcrkin_maintainer "hcrkin developers <packaging@hcrkin.example.org>")
set(HCRKIN_PACKAGE_MAINTAINER ${hcrkin_maintainer}
    CACHE STRING "Maintainer field of the Debian packages")
# An address at localhost, the earlier default, is one lintian rejects
# (bogus-mail-host): a build tree that still holds it takes the default.
if(HCRKIN_PACKAGE_MAINTAINER MATCHES "@localhost>?$")
  set(HCRKIN_PACKAGE_MAINTAINER ${hcrkin_maintainer}
      CACHE STRING "Maintainer field of the Debian packages" FORCE)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hcrkin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HCRKIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${HCRKIN_PACKAGE_PREFIX})
# Each package's description is its own: the first line the summary, the
# rest the long description (CPack indents and wraps it). No package-wide
# summary is set, since CPack would put it before each.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET hcrhost)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET hcrkin_python_module)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on libc6, libstdc++6 and the like from the files' own NEEDED
# entries; libhcrkin0 gets a shlibs file, so that programs linked against it
# are given a dependency on it in turn. (CPack warns that the two plug-ins
# loaded by path, libhcrkin-trace.so and the Python extension, have no
# SONAME to put in a shlibs file: they have none by design.)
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

# The one package with a shared library in the linker's search path asks for
# ldconfig through dpkg's trigger (cmake/debian/triggers). CPack also writes
# a postinst and a postrm calling ldconfig for it, which it has no switch
# for; deb-drop-ldconfig.cmake takes them out of the built package again.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-drop-ldconfig.cmake)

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
# hcrhost loads the library by its SONAME (it links nothing of it).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ${HCRKIN_SAME_LIBRARY})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "hydrocracking reactor model equations: reference host and recorder
hcrhost loads libhcrkin.so as a simulator does: it solves a reactor case,
checks a library build against its ABI before a simulator loads it,
describes every export, and replays the calls that the recording build
libhcrkin-trace.so wrote to a trace file. The worked examples are in
${HCRKIN_PACKAGE_PREFIX}/${HCRKIN_INSTALL_EXAMPLESDIR}.")

if(TARGET hcrkin_python_module)
  # The extension module is built for one Python minor version, so the
  # package needs that python3; the rest are the packages it imports (numpy,
  # scipy, pandas for its tables) and the plug-in it loads by default.
  get_directory_property(hcrkin_python_major DIRECTORY ${PROJECT_SOURCE_DIR}/python
                         DEFINITION Python3_VERSION_MAJOR)
  get_directory_property(hcrkin_python_minor DIRECTORY ${PROJECT_SOURCE_DIR}/python
                         DEFINITION Python3_VERSION_MINOR)
  math(EXPR hcrkin_python_next "${hcrkin_python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-hcrkin)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${hcrkin_python_major}.${hcrkin_python_minor}~)"
      "python3 (<< ${hcrkin_python_major}.${hcrkin_python_next})" python3-numpy python3-scipy
      python3-pandas ${HCRKIN_SAME_LIBRARY})
  string(REPLACE ";" ", " CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
                 "${CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS}")
  # hcrkin.sweep runs on a Dask cluster when given a client.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-distributed)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "hydrocracking reactor model equations: Python 3 package
The Python package hcrkin loads libhcrkin.so into a Python process, provides
the host services it imports, calls its exports on numpy arrays, and solves
reactor cases with hcrhost's own solvers (bed, sensitivities, calibration,
sweeps), returning pandas DataFrames.")
endif()

# Binaries stripped, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Debian wants the licence and a changelog of each package in its own
# documentation directory; a plain cmake --install keeps the one copy of the
# licence in <docdir>.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-package-docs.cmake)

include(CPack)
