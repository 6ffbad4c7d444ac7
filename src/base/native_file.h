#pragma once

// The few file operations that output files and the standard streams need from the operating
// system, one file per platform (native_file_posix.cc, native_file_win32.cc), chosen by CMake.
// Paths are std::filesystem paths, which hold wide characters on Windows, so a UTF-8 name reaches
// the file system unchanged.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base::native {

// Opens `path` for binary appending, without changing it: whether an existing file may be
// written. Nothing, with the system's reason in `error`, when it may not.
[[nodiscard]] std::FILE* openForAppend(const std::filesystem::path& path, std::string& error);

// Creates `path` for binary writing; fails when it exists already (`exists` then true), or with
// the system's reason in `error`.
[[nodiscard]] std::FILE* createNew(const std::filesystem::path& path, bool& exists,
                                   std::string& error);

// Creates `path` for binary writing, or empties the file of that name; the system's reason in
// `error` when it cannot. A device or a FIFO there is opened as it is (never replaced), and a FIFO
// that no program reads is an error at once rather than a wait (FIFO_WITHOUT_READER).
[[nodiscard]] std::FILE* createOrTruncate(const std::filesystem::path& path, std::string& error);

// Whether `path` names something that is written in place, not replaced: it exists and is
// neither a regular file nor a directory (a device such as /dev/null, a terminal, a FIFO; on
// Windows also a device name such as NUL, CON or COM1 in any folder, with any extension).
[[nodiscard]] bool writtenInPlace(const std::filesystem::path& path);
// Opens such a `path` for binary writing as it is: no file created, nothing emptied. Nothing,
// with the reason in `error`, when it cannot; FIFO_WITHOUT_READER for a FIFO that no program
// reads, which is never waited for.
[[nodiscard]] std::FILE* openInPlace(const std::filesystem::path& path, std::string& error);
inline constexpr const char* FIFO_WITHOUT_READER =
    "no program is reading from this FIFO; start the reader first";

// Hands what was written to `file` to the disk; the system's reason in `error` when it cannot.
[[nodiscard]] bool sync(std::FILE* file, std::string& error);

// Renames `from` over `to`, replacing a file of that name in one step.
[[nodiscard]] bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::string& error);

// Whether this system can hold `name` (UTF-8, one path component, neither "." nor "..") as a
// plain file in a folder, with no other meaning. POSIX: every such name. Windows: not a name with
// a control character or one of <>:"|?* (a ':' would name a drive or a stream of another file),
// not one that ends in a dot or a space (the system drops them), not a device name (CON, NUL,
// COM1, ... with or without an extension).
[[nodiscard]] bool fileNameAllowed(std::string_view name);

// Removes the file at `path` (a null-terminated native path), nothing more: no allocation, no
// error. Safe in a signal handler (POSIX unlink) and from another thread (Windows DeleteFileW).
void removeNow(const std::filesystem::path::value_type* path) noexcept;

// The longest file name (one path component, in the system's units: bytes on POSIX, UTF-16 code
// units on Windows) that the file system holding `directory` takes; nothing when it does not
// tell.
[[nodiscard]] std::optional<std::size_t> maxNameLength(const std::filesystem::path& directory);

// Makes `stream` pass bytes as they are: on Windows a text stream turns the LF of a CR LF into
// another CR LF.
void setBinaryMode(std::FILE* stream);

}  // namespace base::native
