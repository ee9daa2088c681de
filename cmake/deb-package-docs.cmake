# CPack pre-build script of the Debian packages: each package's staging tree
# gets the licence as /usr/share/doc/<package>/copyright and a one-entry
# changelog.gz (the version and the maintainer; the project's history is its
# git log), where Debian looks for them. Runs after the components are
# installed into their staging trees (<temporary directory>/<component>/<prefix>)
# and before they are packed.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # or SOURCE_DATE_EPOCH's
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(NOT package OR NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "deb-package-docs.cmake: no staging tree for component ${component}")
  endif()
  set(doc ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${CPACK_RESOURCE_FILE_LICENSE} ${doc}/copyright)
  file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/changelog-${component}
       "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * hcrkin ${CPACK_PACKAGE_VERSION}, packaged by CPack.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  file(ARCHIVE_CREATE OUTPUT ${doc}/changelog.gz
       PATHS ${CPACK_TEMPORARY_DIRECTORY}/changelog-${component} FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
endforeach()
