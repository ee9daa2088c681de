# Installation under one prefix (GNU layout):
#   <libdir>/libhcrkin.so.0.1.0, with libhcrkin.so.0 (the SONAME, what hosts
#       load) and libhcrkin.so (the link-time name) as symlinks;
#   <includedir>/hcrkin/hcrkin.h, hcrkin_host.h and hcrkin.f90 (the Fortran
#       interface module, as source: module files are compiler-specific);
#   <libdir>/cmake/hcrkin/: the CMake package, imported target hcrkin::hcrkin;
#   <libdir>/pkgconfig/hcrkin.pc.
# The tools, the man page, the docs and the Debian packages are added by
# cmake/packaging.cmake; tests and benchmarks stay in the build.
#
# <libdir> is Debian's multiarch directory lib/<triplet> (lib/x86_64-linux-gnu)
# whenever the compiler names a library architecture, for every prefix, as
# Debian's own packages are built: the Debian packages are made from this
# same layout, and /usr/local/lib/<triplet> is on a Debian system's library
# path too. -DCMAKE_INSTALL_LIBDIR=lib gives the plain layout.
# (A build tree configured before this rule holds GNUInstallDirs' plain
# default "lib" in its cache; that is moved once too.)
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT HCRKIN_LIBDIR_CHOSEN)
  get_property(hcrkin_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR
     OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND hcrkin_libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
        CACHE PATH "Object code libraries (lib/<multiarch> on Debian)" FORCE)
  endif()
  set(HCRKIN_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR's default was settled")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HCRKIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/hcrkin)
set(HCRKIN_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/hcrkin/hcrkin.h
                          ${PROJECT_SOURCE_DIR}/include/hcrkin/hcrkin_host.h
                          ${PROJECT_SOURCE_DIR}/include/hcrkin/hcrkin.f90)

target_include_directories(hcrkin INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS hcrkin EXPORT hcrkinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development)
install(FILES ${HCRKIN_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hcrkin
        COMPONENT development)

# CMake package: find_package(hcrkin CONFIG) -> hcrkin::hcrkin. The targets
# file locates the prefix from its own path, so the installed tree may move.
install(EXPORT hcrkinTargets NAMESPACE hcrkin:: DESTINATION ${HCRKIN_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hcrkinConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/hcrkinConfig.cmake
                              INSTALL_DESTINATION ${HCRKIN_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# 0.x releases keep the SONAME libhcrkin.so.0, so every 0.y.z satisfies a
# request for 0.1; a new major version is a new ABI.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/hcrkinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/hcrkinConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/hcrkinConfigVersion.cmake
        DESTINATION ${HCRKIN_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config file. Its prefix is the one given at install time
# (cmake --install --prefix), not the one at configure time, so the file is
# written by the install step itself and then installed like any other file.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(HCRKIN_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(HCRKIN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(HCRKIN_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(HCRKIN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
get_target_property(HCRKIN_SOVERSION hcrkin SOVERSION)
set(HCRKIN_SONAME
    ${CMAKE_SHARED_LIBRARY_PREFIX}hcrkin${CMAKE_SHARED_LIBRARY_SUFFIX}.${HCRKIN_SOVERSION})
set(HCRKIN_PC_PREFIX "@HCRKIN_PC_PREFIX@")  # kept for the install step to fill
configure_file(${CMAKE_CURRENT_LIST_DIR}/hcrkin.pc.in ${PROJECT_BINARY_DIR}/cmake/hcrkin.pc.in
               @ONLY)
install(CODE "set(HCRKIN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${PROJECT_BINARY_DIR}/cmake/hcrkin.pc.in\"
               \"${PROJECT_BINARY_DIR}/cmake/hcrkin.pc\" @ONLY)"
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/cmake/hcrkin.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
