# Which unpack templates add_onefile_launcher accepts, run as
#   cmake -Donefile_cmake=<cmake/onefile.cmake> -Dwork=<scratch folder> -P unpack_template_check.cmake
# Each case calls add_onefile_launcher in a cmake process of its own (a
# refusal ends the process) and reads what it said. Script mode cannot make
# targets, so an accepted template shows as getting past the template check
# to a later, unrelated complaint.
set(cases
  "{TEMP}\\onefile_{PID}_{TIME}|accepted"
  "{temp}\\app_{pid}\\{Time}|accepted"
  "{TEMP}\\{PROGRAM_BASE}_{PID}_{TIME}|uses {PROGRAM_BASE}"
  "{PROGRAM_DIR}\\run_{PID}_{TIME}|uses {PROGRAM_DIR}"
  "{TEMP}\\{program}_{PID}_{TIME}|uses {PROGRAM}"
  "{TEMP}\\onefile_{TIME}|lacks {PID}"
  "{TEMP}\\onefile_{PID}|lacks {TIME}"
  "{TEMP}\\onefile|lacks {PID}")

file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(failures 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} template)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  string(REPLACE "\\" "\\\\" escaped "${template}")
  file(WRITE "${work}/case.cmake"
    "include(\"${onefile_cmake}\")\nadd_onefile_launcher(probe NO_BUNDLE UNPACK_TEMPLATE \"${escaped}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${work}/case.cmake" WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  if(expected STREQUAL "accepted")
    if(said MATCHES "UNPACK_TEMPLATE")
      message(SEND_ERROR "'${template}' should pass the template check, but: ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(FIND "${said}" "${expected}" found)
    if(status EQUAL 0 OR found EQUAL -1)
      message(SEND_ERROR "'${template}' should be refused with '${expected}', but (status ${status}): ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} template case(s) wrong")
endif()
