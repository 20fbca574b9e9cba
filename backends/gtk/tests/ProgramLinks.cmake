# What the program and the web engine module link, read from the files
# themselves: the program needs no WebKit library, no libcurl and no
# libcrypto, directly or through any library it needs, so nothing before the
# launch screen's first frame waits for the dynamic linker to map them; the
# module links WebKit and exports its one entry; the test binary linked as
# the program is, to run the HTTP client's and the digest tests through the
# libraries it maps itself, needs neither library either (else those tests
# would prove nothing).
#
#   cmake "-DPROGRAMS=<program>[;<program>...]" -DMODULE=<module> -DLAZY=<test binary> -P ProgramLinks.cmake
set(web_engine_libraries "libwebkitgtk-6\\.0|libjavascriptcoregtk-6\\.0|libsoup-3\\.0")

function(read_output name)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${error}")
  endif()
  set(${name} "${output}" PARENT_SCOPE)
endfunction()

if(NOT PROGRAMS)
  message(FATAL_ERROR "no program given")
endif()
foreach(PROGRAM IN LISTS PROGRAMS)
  read_output(needed readelf --dynamic --wide "${PROGRAM}")
  if(NOT needed MATCHES "NEEDED[^\n]*libgtk-4")
    message(FATAL_ERROR "readelf shows no GTK among the libraries ${PROGRAM} needs:\n${needed}")
  endif()
  string(REGEX MATCHALL "NEEDED[^\n]*(${web_engine_libraries})[^\n]*" direct "${needed}")
  if(direct)
    message(FATAL_ERROR "${PROGRAM} needs the web engine's libraries itself:\n${direct}")
  endif()

  read_output(loaded ldd "${PROGRAM}")
  string(REGEX MATCHALL "[^\n]*(${web_engine_libraries})[^\n]*" indirect "${loaded}")
  if(indirect)
    message(FATAL_ERROR "${PROGRAM} loads the web engine's libraries through the libraries it needs:\n${indirect}")
  endif()
  foreach(lazy libcurl libcrypto)
    if(loaded MATCHES "${lazy}")
      message(FATAL_ERROR "${PROGRAM} loads ${lazy} at start:\n${loaded}")
    endif()
  endforeach()
endforeach()

if(LAZY)
  read_output(lazy_loaded ldd "${LAZY}")
  foreach(lazy libcurl libcrypto)
    if(lazy_loaded MATCHES "${lazy}")
      message(FATAL_ERROR "${LAZY} loads ${lazy} at start:\n${lazy_loaded}")
    endif()
  endforeach()
endif()

read_output(module_needed readelf --dynamic --wide "${MODULE}")
if(NOT module_needed MATCHES "NEEDED[^\n]*libwebkitgtk-6\\.0")
  message(FATAL_ERROR "${MODULE} does not link WebKitGTK:\n${module_needed}")
endif()
read_output(symbols readelf --dyn-syms --wide "${MODULE}")
if(NOT symbols MATCHES "GLOBAL +DEFAULT +[0-9]+ lirano_web_engine_v1\n")
  message(FATAL_ERROR "${MODULE} does not export lirano_web_engine_v1")
endif()
message(STATUS "${PROGRAMS}: no web engine library, no libcurl, no libcrypto; ${MODULE} links WebKitGTK and exports its entry")
