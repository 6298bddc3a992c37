# Fails unless every test that the simulated-GPU run leaves out still exists
# under that exact name, so that a renamed test cannot be left out unnoticed.
#   cmake -DRUN=<emulator and executable, separated by |> -DNAMES=<a:b:...> -P check_left_out.cmake
string(REPLACE "|" ";" run "${RUN}")
execute_process(COMMAND ${run} --gtest_list_tests "--gtest_filter=${NAMES}"
                OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "listing the tests failed (${failed}):\n${listed}")
endif()
# Listed test names are the lines indented under their suite's line.
string(REGEX MATCHALL "\n  [^\n]+" found "\n${listed}")
string(REPLACE ":" ";" wanted "${NAMES}")
list(LENGTH found found_count)
list(LENGTH wanted wanted_count)
if(NOT found_count EQUAL wanted_count)
  message(FATAL_ERROR "left out by name: ${NAMES}\nbut only these exist:\n${listed}")
endif()
