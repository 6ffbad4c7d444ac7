# The dependencies of the browser build (scripts/build-web: Emscripten): fmt and CLI11 from the
# host's headers (host_headers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)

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
