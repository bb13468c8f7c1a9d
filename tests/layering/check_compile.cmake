# check_compile.cmake - compiles SOURCE (syntax only) with COMPILER against the include
# directories in INCLUDES (separated by |) and checks the outcome: EXPECTED "compiles", or
# "fails" with MENTION named in the compiler's complaint.
foreach(var COMPILER INCLUDES SOURCE EXPECTED MENTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_compile.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags)
foreach(dir ${dirs})
  list(APPEND flags "-I${dir}")
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${SOURCE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECTED STREQUAL "compiles")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} should compile against ${INCLUDES}, but:\n${out}")
  endif()
elseif(EXPECTED STREQUAL "fails")
  if(status EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiled against ${INCLUDES}: the layer sees ${MENTION}")
  endif()
  string(FIND "${out}" "${MENTION}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed, but not for want of ${MENTION}:\n${out}")
  endif()
else()
  message(FATAL_ERROR "check_compile.cmake: EXPECTED is \"${EXPECTED}\", not compiles or fails")
endif()
