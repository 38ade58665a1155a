# The web front end (ui/) and its embedding: npm builds ui/dist, embed_assets
# compresses every file with Brotli into a generated C++ table, and
# pellorin_host gathers what both hosts (desktop and test host) share.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(NPM npm REQUIRED)
find_program(NODE node REQUIRED)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)

# npm ci again whenever the lock file changes.
add_custom_command(
  OUTPUT ${UI_DIR}/node_modules/.package-lock.json
  COMMAND ${NPM} ci --no-audit --no-fund
  DEPENDS ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Installing the front end's packages (npm ci)"
  VERBATIM)

file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/*.html)
list(FILTER UI_SOURCES EXCLUDE REGEX "\\.test\\.js$")
add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND ${NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/vite.config.js ${UI_DIR}/node_modules/.package-lock.json
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Building the front end (vite build)"
  VERBATIM)
add_custom_target(ui_build DEPENDS ${UI_STAMP})

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(HOST_SCRIPTS_DIR ${CMAKE_SOURCE_DIR}/src/shell/host/scripts)
set(EMBEDDED_TEXTS
  app.json=${CMAKE_SOURCE_DIR}/config/app.json
  bridge.js=${HOST_SCRIPTS_DIR}/bridge.js
  page_hooks.js=${HOST_SCRIPTS_DIR}/page_hooks.js
  input_order.js=${HOST_SCRIPTS_DIR}/input_order.js
  webkit_transport.js=${HOST_SCRIPTS_DIR}/webkit_transport.js
  http_transport.js=${HOST_SCRIPTS_DIR}/http_transport.js)
set(EMBEDDED_TEXT_FILES ${EMBEDDED_TEXTS})
list(TRANSFORM EMBEDDED_TEXT_FILES REPLACE "^[^=]*=" "")

set(EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${EMBEDDED_CPP} ${UI_DIR}/dist ${EMBEDDED_TEXTS}
  DEPENDS embed_assets ${UI_STAMP} ${EMBEDDED_TEXT_FILES}
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(pellorin_assets STATIC src/shell/host/assets.cpp ${EMBEDDED_CPP})
target_include_directories(pellorin_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(pellorin_assets PUBLIC PkgConfig::BROTLI)

add_library(pellorin_host STATIC src/shell/host/app_context.cpp src/shell/host/bridge.cpp
  src/shell/host/save_path.cpp)
target_link_libraries(pellorin_host PUBLIC pellorin_assets pellorin_core)

# The shell's tests join the suite once tests/ has defined it: the unit tests
# are compiled into pellorin_tests, the desktop smoke test runs them again
# under Xvfb, and the browser tests drive Debian's Chromium against the
# test host.
function(pellorin_wire_shell_tests)
  target_link_libraries(pellorin_tests PRIVATE pellorin_host)
  target_compile_definitions(pellorin_tests PRIVATE PELLORIN_UI_DIST="${UI_DIR}/dist")
  if(TARGET pellorin_smoke)
    target_compile_definitions(pellorin_tests PRIVATE
      PELLORIN_SMOKE_PATH="$<TARGET_FILE:pellorin_smoke>"
      PELLORIN_SMOKE_SCRIPT="${CMAKE_SOURCE_DIR}/tests/shell/smoke_page.js")
    add_dependencies(pellorin_tests pellorin_smoke)
    # One entry per smoke case, each under an Xvfb of its own and with a
    # time limit of its own, so a case that hangs fails alone. They take
    # turns (RESOURCE_LOCK): each drives a whole desktop program.
    set(smoke_source ${CMAKE_SOURCE_DIR}/tests/shell/desktop_smoke_test.cpp)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${smoke_source})
    # Any way of writing a case counts (TEST or TEST_F, spaces, a line
    # break): a case left out here would run nowhere, as the unit test
    # entries leave DesktopSmoke.* out.
    file(READ ${smoke_source} smoke_text)
    string(REGEX MATCHALL "TEST(_F)?\\([ \t\r\n]*DesktopSmoke[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*\\)"
      smoke_cases "${smoke_text}")
    if(NOT smoke_cases)
      message(FATAL_ERROR "no DesktopSmoke case found in ${smoke_source}")
    endif()
    set(smoke_names)
    foreach(found IN LISTS smoke_cases)
      string(REGEX REPLACE ".*,[ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*\\)$" "\\1" smoke_case "${found}")
      list(APPEND smoke_names DesktopSmoke.${smoke_case})
      add_test(NAME DesktopSmoke.${smoke_case}
        COMMAND xvfb-run -a -s "-screen 0 1600x1200x24"
                $<TARGET_FILE:pellorin_tests> --gtest_filter=DesktopSmoke.${smoke_case})
      # A name that no longer matches a case would run nothing and pass.
      set_tests_properties(DesktopSmoke.${smoke_case} PROPERTIES TIMEOUT 600 RESOURCE_LOCK desktop_smoke
        FAIL_REGULAR_EXPRESSION "Running 0 tests")
    endforeach()
    # The cases the test program holds are the cases listed here.
    list(SORT smoke_names)
    string(REPLACE ";" "," smoke_names "${smoke_names}")
    add_test(NAME DesktopSmoke.EveryCaseHasAnEntry
      COMMAND ${CMAKE_COMMAND} -DTESTS=$<TARGET_FILE:pellorin_tests> -DLISTED=${smoke_names}
              -P ${CMAKE_SOURCE_DIR}/cmake/check_smoke_list.cmake)
    set_tests_properties(DesktopSmoke.EveryCaseHasAnEntry PROPERTIES TIMEOUT 60)
  endif()
  add_test(NAME ui_unit_tests COMMAND ${NPM} test --silent WORKING_DIRECTORY ${UI_DIR})
  set_tests_properties(ui_unit_tests PROPERTIES TIMEOUT 600)
  # One entry per browser test file, each with a limit of its own, so one
  # slow file fails alone (the longest took 9 minutes on a machine busy
  # with other work). Each starts its own test host and fake devices
  # on free ports, so two can run at once. They start once Vitest is done:
  # beside them (a Chromium for each file) a loaded machine took Vitest
  # past its time limit.
  file(GLOB browser_files CONFIGURE_DEPENDS ${UI_DIR}/tests/browser/*.test.mjs)
  foreach(file IN LISTS browser_files)
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME browser.${name} COMMAND ${NODE} --test ${file} WORKING_DIRECTORY ${UI_DIR})
    set_tests_properties(browser.${name} PROPERTIES TIMEOUT 1200 DEPENDS ui_unit_tests
      ENVIRONMENT "PELLORIN_TESTHOST=$<TARGET_FILE:pellorin-testhost>")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pellorin_wire_shell_tests)
