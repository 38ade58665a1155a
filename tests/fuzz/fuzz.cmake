# libFuzzer targets, built only on request and only with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELLORIN_FUZZ=ON -DPELLORIN_DESKTOP=OFF
#   cmake --build build-fuzz --target modbus_reply_fuzz && build-fuzz/tests/modbus_reply_fuzz -max_total_time=60
if(NOT PELLORIN_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "PELLORIN_FUZZ needs clang; the fuzz targets are skipped")
  return()
endif()

# The parser's own sources, instrumented, rather than the uninstrumented core.
add_executable(modbus_reply_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/modbus_reply_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/modbus/frames.cpp
  ${PROJECT_SOURCE_DIR}/src/modbus/modbus_error.cpp)
target_include_directories(modbus_reply_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(modbus_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(modbus_reply_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
