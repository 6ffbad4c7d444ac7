# The dependencies of the Windows cross build, which has no Debian packages of its own: CLI11
# header-only and fmt (compiled once, windows_fmt.cc) from the host's headers, GoogleTest built
# from Debian's googletest sources.
#
# The headers come through a folder of their own that holds links to just their include
# directories: putting the host's /usr/include on the include path would bring glibc's headers in.
set(ZORVA_HOST_INCLUDE /usr/include CACHE PATH "Where the host's CLI11 and fmt headers are")
set(ZORVA_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources to build")

set(_deps_include ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_deps_include})
foreach(dir CLI fmt)
  if(NOT EXISTS ${ZORVA_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${ZORVA_HOST_INCLUDE}/${dir} is missing (scripts/bootstrap installs it)")
  endif()
  file(CREATE_LINK ${ZORVA_HOST_INCLUDE}/${dir} ${_deps_include}/${dir} SYMBOLIC)
endforeach()

# fmt compiled once (windows_fmt.cc), not header-only in every file.
add_library(fmt_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_fmt.cc)
target_include_directories(fmt_compiled SYSTEM PUBLIC ${_deps_include})
add_library(fmt::fmt ALIAS fmt_compiled)

add_library(cli11_header_only INTERFACE)
target_include_directories(cli11_header_only SYSTEM INTERFACE ${_deps_include})
add_library(CLI11::CLI11 ALIAS cli11_header_only)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZORVA_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock, as the installed package does.
