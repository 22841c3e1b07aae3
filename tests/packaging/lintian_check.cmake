# cmake -DCPACK_CONFIG=<CPackConfig.cmake> -DOUT=<dir> -DLINTIAN=<lintian> -P lintian_check.cmake
# Builds the .deb from the installed build tree and fails on any lintian error.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack --config "${CPACK_CONFIG}" -G DEB -B "${OUT}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
file(GLOB packages "${OUT}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT}, found: ${packages}")
endif()
execute_process(COMMAND "${LINTIAN}" --fail-on error ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
message("${report}")
if(NOT status EQUAL 0 OR report MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors on ${packages}")
endif()
