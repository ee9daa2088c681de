# CPack post-build script of the Debian packages: takes out the postinst and
# postrm that CPack writes, unasked, into every package with a shared object
# under /usr/lib, whose one command is ldconfig. Debian runs ldconfig through
# dpkg's trigger instead (the package's triggers file, "activate-noawait
# ldconfig"); a maintainer script calling it runs it once more per package
# and is what Debian's policy (8.1.1) and lintian (maintscript-calls-ldconfig)
# ask packages not to do. A package whose script does anything else is left
# as it is, and the build fails, since that script would then be lost.
#
# The package is unpacked with dpkg-deb -R and built again with dpkg-deb -b,
# owned by root as CPack makes it; its files and md5sums are unchanged.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(FATAL_ERROR "deb-drop-ldconfig.cmake: dpkg-deb is needed (scripts/setup installs dpkg)")
endif()

# CPack's scripts, as it writes them (CPackDeb: "configure" for postinst,
# "remove" for postrm).
set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

function(dpkg_deb)
  execute_process(COMMAND ${DPKG_DEB} ${ARGN} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb-drop-ldconfig.cmake: dpkg-deb ${ARGN} exited with ${status}")
  endif()
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/drop-ldconfig/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  dpkg_deb(--control ${package} ${tree}/DEBIAN)
  set(scripts)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text STREQUAL ldconfig_${script})
        message(FATAL_ERROR "deb-drop-ldconfig.cmake: ${name}'s ${script} is not CPack's ldconfig "
                            "call alone:\n${text}")
      endif()
      list(APPEND scripts ${script})
    endif()
  endforeach()
  if(scripts)
    file(REMOVE_RECURSE ${tree})
    dpkg_deb(--raw-extract ${package} ${tree})
    foreach(script ${scripts})
      file(REMOVE ${tree}/DEBIAN/${script})
    endforeach()
    dpkg_deb(--root-owner-group --build ${tree} ${package})
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
