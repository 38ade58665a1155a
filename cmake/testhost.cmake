# The loopback test host: the same back end behind HTTP + SSE, for tests only.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
file(GLOB TESTHOST_SOURCES CONFIGURE_DEPENDS src/testhost/*.cpp)
add_executable(pellorin-testhost ${TESTHOST_SOURCES})
target_link_libraries(pellorin-testhost PRIVATE pellorin_core pellorin_host PkgConfig::HTTPLIB)
