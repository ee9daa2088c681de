# CPack pre-build script of the Debian packages: each package's staging tree
# gets the licence as /usr/share/doc/<package>/copyright, where Debian looks
# for it. Runs after the components are installed into their staging trees
# (<temporary directory>/<component>/<prefix>) and before they are packed.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(NOT package OR NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "deb-copyright.cmake: no staging tree for component ${component}")
  endif()
  file(MAKE_DIRECTORY ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package})
  file(COPY_FILE ${CPACK_RESOURCE_FILE_LICENSE}
       ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}/copyright)
endforeach()
