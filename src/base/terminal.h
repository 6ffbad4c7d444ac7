#pragma once

// Standard error as a terminal, for the progress bar.

#include <cstddef>
#include <string_view>

namespace base {

// The width assumed when the terminal does not tell its own.
inline constexpr std::size_t DEFAULT_COLUMNS = 80;

// True when standard error is a terminal that can show a redrawn line.
[[nodiscard]] bool stderrIsTerminal();
// The width of the terminal on standard error in columns, DEFAULT_COLUMNS when unknown.
[[nodiscard]] std::size_t stderrColumns();
// Writes `text` whole to standard error, in one system call where the terminal takes it all.
void writeStderr(std::string_view text);

}  // namespace base
