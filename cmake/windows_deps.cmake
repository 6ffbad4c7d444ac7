# The dependencies of the Windows cross build, which has no Debian packages of its own: fmt and
# CLI11 from the host's headers (host_headers.cmake), GoogleTest built from Debian's googletest
# sources.
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
set(ZORVA_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources to build")

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZORVA_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock, as the installed package does.
