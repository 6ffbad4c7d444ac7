#pragma once

// Linux's termios2 interface, which sets any baud rate (the device's 28800 bit/s has no Bxxx
// constant) and reports the rate a driver really took. It lives in a file of its own because
// <asm/termbits.h> cannot be included together with <termios.h>.

#include <cstdint>

namespace serial::termios2 {

enum class When { now, afterOutput };

// Sets the input and output rate of the terminal `fd` to `baudrate` bit/s, leaving every other
// setting alone. Returns 0 or the errno of the failure.
[[nodiscard]] int setBaudrate(int fd, std::uint32_t baudrate, When when);

// Stores the output rate the terminal `fd` is set to in `baudrate` (for a pseudo-terminal
// master: the rate of its slave). Returns 0 or the errno of the failure.
[[nodiscard]] int getBaudrate(int fd, std::uint32_t& baudrate);

}  // namespace serial::termios2
