#include "base/native_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace base::native {

std::FILE* openForAppend(const std::filesystem::path& path, std::string& error) {
  std::FILE* file = ::_wfopen(path.c_str(), L"ab");
  if (!file) error = std::strerror(errno);
  return file;
}

std::FILE* createNew(const std::filesystem::path& path, bool& exists, std::string& error) {
  // The C runtime's fopen has no "x" mode here; _O_EXCL gives the same.
  const int fd =
      ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  exists = fd < 0 && errno == EEXIST;
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) {
    error = std::strerror(errno);
    ::_close(fd);
  }
  return file;
}

std::FILE* createOrTruncate(const std::filesystem::path& path, std::string& error) {
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (!file) error = std::strerror(errno);
  return file;
}

bool sync(std::FILE* file, std::string& error) {
  // _commit() is FlushFileBuffers() on the file's handle.
  if (::_commit(::_fileno(file)) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
             std::string& error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = std::system_category().message(static_cast<int>(::GetLastError()));
  return false;
}

namespace {

// A device name stays a device with any extension and in any folder: "nul.IGC" is NUL.
bool isDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (char& c : stem)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  // COM1-COM9 and LPT1-LPT9, the superscript digits ¹²³ included.
  if (stem.size() >= 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(stem).substr(3);
    if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
        digit == "\xC2\xB2" || digit == "\xC2\xB3")
      return true;
  }
  return false;
}

}  // namespace

bool fileNameAllowed(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
  }
  return !isDeviceName(name);
}

bool writtenInPlace(const std::filesystem::path& path) {
  // \\.\ names a device (\\.\COM12, \\.\pipe\...), never a file in a folder.
  if (path.native().starts_with(L"\\\\.\\")) return true;
  const std::u8string name = path.filename().u8string();
  if (isDeviceName(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
    return true;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

std::FILE* openInPlace(const std::filesystem::path& path, std::string& error) {
  // A device opens as it is; "wb" creates or empties nothing on it.
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (!file) error = std::strerror(errno);
  return file;
}

void removeNow(const std::filesystem::path::value_type* path) noexcept {
  (void)::DeleteFileW(path);
}

std::optional<std::size_t> maxNameLength(const std::filesystem::path& directory) {
  // The volume's own limit (255 on NTFS, FAT32 and exFAT); its root from the directory's path.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(directory, ec);
  if (ec) return std::nullopt;
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(absolute.c_str(), root, MAX_PATH + 1)) return std::nullopt;
  DWORD maxComponent = 0;
  if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, &maxComponent, nullptr, nullptr, 0))
    return std::nullopt;
  return static_cast<std::size_t>(maxComponent);
}

void setBinaryMode(std::FILE* stream) {
  std::fflush(stream);
  (void)::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace base::native
