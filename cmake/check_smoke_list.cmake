# Fails when the desktop smoke cases the test program holds differ from the
# CTest entries made for them (a case CMake did not find would run nowhere).
execute_process(COMMAND ${TESTS} --gtest_list_tests --gtest_filter=DesktopSmoke.*
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TESTS} --gtest_list_tests failed: ${result}")
endif()
string(REGEX MATCHALL "\n  [A-Za-z0-9_]+" cases "${listing}")
set(held)
foreach(found IN LISTS cases)
  string(STRIP "${found}" found)
  list(APPEND held DesktopSmoke.${found})
endforeach()
list(SORT held)
string(REPLACE "," ";" listed "${LISTED}")
if(NOT held STREQUAL listed)
  message(FATAL_ERROR "smoke cases in the program: ${held}\nwith an entry of their own: ${listed}")
endif()
