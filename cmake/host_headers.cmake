# fmt and CLI11 for a cross build (Windows, the browser), which has no packages of its own: the
# host's headers, through a folder that holds links to just their include directories (the host's
# /usr/include on the include path would bring glibc's headers in before the target's libc); fmt
# compiled once (windows_fmt.cc), not header-only in every file.
set(ZORVA_HOST_INCLUDE /usr/include CACHE PATH "Where the host's CLI11 and fmt headers are")

set(_deps_include ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_deps_include})
foreach(dir CLI fmt)
  if(NOT EXISTS ${ZORVA_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${ZORVA_HOST_INCLUDE}/${dir} is missing (scripts/bootstrap installs it)")
  endif()
  file(CREATE_LINK ${ZORVA_HOST_INCLUDE}/${dir} ${_deps_include}/${dir} SYMBOLIC)
endforeach()

add_library(fmt_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_fmt.cc)
target_include_directories(fmt_compiled SYSTEM PUBLIC ${_deps_include})
add_library(fmt::fmt ALIAS fmt_compiled)

add_library(cli11_header_only INTERFACE)
target_include_directories(cli11_header_only SYSTEM INTERFACE ${_deps_include})
add_library(CLI11::CLI11 ALIAS cli11_header_only)
