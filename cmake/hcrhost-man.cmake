# Writes the man page of hcrhost from its own --help and --version, with
# Debian's help2man (run as cmake -P at build time):
#
#   cmake -DHCRHOST=path/to/hcrhost -DHELP2MAN=path/to/help2man
#         -DOUTPUT=path/to/hcrhost.1.gz [-DGZIP=path/to/gzip]
#         -DDOCDIR=share/doc/hcrkin -DTRACE_LIBRARY=lib/hcrkin/libhcrkin-trace.so
#         -DPACKAGE_PREFIX=/usr -P hcrhost-man.cmake
#
# help2man turns the top-level --help into the synopsis, description,
# options and example; each subcommand's --help, as printed, becomes a
# subsection of SUBCOMMANDS. The page is compressed as Debian installs man
# pages, with no time stamp in the gzip header.
foreach(var HCRHOST HELP2MAN OUTPUT DOCDIR TRACE_LIBRARY PACKAGE_PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "hcrhost-man.cmake: ${var} is not set")
  endif()
endforeach()

function(run_hcrhost out_var)
  execute_process(COMMAND ${HCRHOST} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "hcrhost ${ARGN} exited with ${status}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff prints it literally: backslashes escaped, and no line may start
# with a control character.
function(roff_literal out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The version: the first line of --version is "hcrhost X.Y.Z"; what follows
# (the library ABI) is left out of the page.
run_hcrhost(version_text --version)
if(NOT version_text MATCHES "^hcrhost ([^\n]+)\n")
  message(FATAL_ERROR "hcrhost --version does not start with \"hcrhost VERSION\"")
endif()
set(version ${CMAKE_MATCH_1})

# The subcommands, as the top-level --help lists them.
run_hcrhost(top --help)
string(REGEX MATCH "\nSubcommands:\n(([^\n]+\n)+)" listing "${top}")
string(REGEX MATCHALL "\n  [^ \n]+" names "\n${CMAKE_MATCH_1}")
if(NOT names)
  message(FATAL_ERROR "hcrhost --help lists no subcommands")
endif()

# The recording build where the Debian packages install it.
if(IS_ABSOLUTE ${TRACE_LIBRARY})
  set(trace_library ${TRACE_LIBRARY})
else()
  set(trace_library ${PACKAGE_PREFIX}/${TRACE_LIBRARY})
endif()
string(REPLACE "-" "\\-" trace_library "${trace_library}")

get_filename_component(dir ${OUTPUT} DIRECTORY)
set(include_file ${dir}/hcrhost.h2m)
set(include_text "[SUBCOMMANDS]\nEach subcommand has its own options; \\fBhcrhost\\fR \\fISUBCOMMAND\\fR \\fB\\-\\-help\\fR prints them:\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  run_hcrhost(help ${name} --help)
  roff_literal(help "${help}")
  string(APPEND include_text ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND include_text "[ENVIRONMENT]
.TP
\\fBHCRKIN_TRACE\\fR
With \\fB\\-\\-lib\\fR naming the recording build libhcrkin\\-trace.so (\\fI${trace_library}\\fR
from the Debian packages), the file to which it appends one record per call; \\fBhcrhost replay\\fR and
\\fBhcrhost trace\\-info\\fR read it.
[SEE ALSO]
The integrator's guide, the trace format and the performance page, in
\\fI${DOCDIR}\\fR under the installation prefix (\\fI${PACKAGE_PREFIX}/${DOCDIR}\\fR from the
Debian packages).
")
file(WRITE ${include_file} "${include_text}")

string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 "--source=hcrkin ${version}"
          --version-string=${version}
          "--name=the reference host of the hcrkin plug-in library"
          --include=${include_file} --output=${page} ${HCRHOST}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man exited with ${status}")
endif()
if(OUTPUT MATCHES "\\.gz$")
  if(NOT GZIP)
    message(FATAL_ERROR "hcrhost-man.cmake: GZIP is needed for ${OUTPUT}")
  endif()
  execute_process(COMMAND ${GZIP} -9 -n -f ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip exited with ${status}")
  endif()
endif()
