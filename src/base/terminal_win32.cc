#include <windows.h>

#include <cstdio>
#include <string>

#include "base/terminal.h"

namespace base {
namespace {

HANDLE stderrHandle() {
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

bool stderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(stderrHandle(), &mode) != 0;
}

std::size_t stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(stderrHandle(), &info)) return DEFAULT_COLUMNS;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : DEFAULT_COLUMNS;
}

void writeStderr(std::string_view text) {
  std::fflush(stderr);  // whatever stdio still holds goes first
  const HANDLE handle = stderrHandle();
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // The console takes UTF-16 whatever its code page: the bar's characters show as they are.
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;  // nowhere left to report it
    }
    text.remove_prefix(written);
  }
}

}  // namespace base
