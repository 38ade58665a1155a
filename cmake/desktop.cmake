# The desktop program: GTK 3 + WebKitGTK 4.1 hosting the embedded front end.
if(NOT PELLORIN_DESKTOP)
  return()
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

add_library(pellorin_shell STATIC src/shell/desktop.cpp src/shell/main_queue.cpp src/shell/gtk_windows.cpp src/shell/input_order.cpp
  src/shell/gtk_dialogs.cpp)
target_link_libraries(pellorin_shell PUBLIC pellorin_host PkgConfig::WEBKIT)

add_executable(pellorin src/shell/main.cpp)
target_link_libraries(pellorin PRIVATE pellorin_shell)

# The same program with the hooks of its smoke test (tests only).
# Its clicks go through the X server (XTest), as a user's do.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
add_executable(pellorin_smoke tests/shell/desktop_smoke_host.cpp)
target_link_libraries(pellorin_smoke PRIVATE pellorin_shell PkgConfig::XTST)

# Anchor of the start-up benchmark (bench/shell/run_shell_bench.sh).
add_executable(pellorin_bare_webview bench/shell/bare_webview.cpp)
target_link_libraries(pellorin_bare_webview PRIVATE pellorin_assets PkgConfig::WEBKIT)

# The window benchmark's typing: real keys and clicks through the X server.
add_executable(pellorin_x_typist bench/shell/x_typist.cpp)
target_link_libraries(pellorin_x_typist PRIVATE PkgConfig::XTST)
