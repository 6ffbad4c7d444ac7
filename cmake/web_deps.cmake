# The dependencies of the browser build (scripts/build-web: Emscripten), which has no packages of
# its own: fmt and CLI11 from the host's headers, through a folder that holds links to
# just their include directories (the host's /usr/include would bring glibc's headers in before
# Emscripten's libc).
set(ZORVA_HOST_INCLUDE /usr/include CACHE PATH "Where the host's CLI11 and fmt headers are")

set(_deps_include ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_deps_include})
foreach(dir CLI fmt)
  if(NOT EXISTS ${ZORVA_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${ZORVA_HOST_INCLUDE}/${dir} is missing (scripts/bootstrap installs it)")
  endif()
  file(CREATE_LINK ${ZORVA_HOST_INCLUDE}/${dir} ${_deps_include}/${dir} SYMBOLIC)
endforeach()

# fmt compiled once, as for the Windows build, not header-only in every file.
add_library(fmt_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_fmt.cc)
target_include_directories(fmt_compiled SYSTEM PUBLIC ${_deps_include})
add_library(fmt::fmt ALIAS fmt_compiled)

add_library(cli11_header_only INTERFACE)
target_include_directories(cli11_header_only SYSTEM INTERFACE ${_deps_include})
add_library(CLI11::CLI11 ALIAS cli11_header_only)

# The tests are not built for the browser: the layers' folders declare theirs beside their
# libraries, outside the default build of this one (EXCLUDE_FROM_ALL), which makes the module
# alone. GoogleTest's names only have to exist for that.
add_library(gtest_not_built INTERFACE)
foreach(name gtest gtest_main gmock)
  add_library(GTest::${name} ALIAS gtest_not_built)
endforeach()

# C++ exceptions as WebAssembly exceptions: a throw is caught in the module, and no JavaScript
# frame comes between the module's calls (which the suspending port needs: src/web/zorva-imports.js).
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)
