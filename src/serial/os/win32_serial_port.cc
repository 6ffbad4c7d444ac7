#include "serial/os/win32_serial_port.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
constexpr std::string_view DEVICE_PREFIX_UTF8 = "\\\\.\\";
// A write that moves nothing for this long fails: without flow control a UART always drains.
constexpr DWORD WRITE_STALL_MS = 10000;
// A read may end this much after its deadline before the driver's timeout is set again: on a
// stream of short reads one SetCommTimeouts then serves many ReadFile calls.
constexpr DWORD READ_WAIT_SLACK_MS = 2;
constexpr std::size_t MAX_CHUNK = 1 << 20;

class SystemCommApi : public CommApi {
 public:
  DWORD open(const std::wstring& path, HANDLE& handle) override {
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  }
  void close(HANDLE handle) override { ::CloseHandle(handle); }
  DWORD getState(HANDLE handle, DCB& dcb) override {
    dcb.DCBlength = sizeof dcb;
    return result(::GetCommState(handle, &dcb));
  }
  DWORD setState(HANDLE handle, const DCB& dcb) override {
    DCB copy = dcb;
    return result(::SetCommState(handle, &copy));
  }
  DWORD getTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) override {
    return result(::GetCommTimeouts(handle, &timeouts));
  }
  DWORD setTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override {
    COMMTIMEOUTS copy = timeouts;
    return result(::SetCommTimeouts(handle, &copy));
  }
  DWORD read(HANDLE handle, char* buffer, DWORD size, DWORD& got) override {
    return result(::ReadFile(handle, buffer, size, &got, nullptr));
  }
  DWORD write(HANDLE handle, const char* data, DWORD size, DWORD& written) override {
    return result(::WriteFile(handle, data, size, &written, nullptr));
  }
  DWORD flush(HANDLE handle) override { return result(::FlushFileBuffers(handle)); }
  DWORD waiting(HANDLE handle, DWORD& bytes) override {
    COMSTAT status{};
    DWORD errors = 0;
    const DWORD err = result(::ClearCommError(handle, &errors, &status));
    bytes = status.cbInQue;
    return err;
  }
  DWORD purge(HANDLE handle, DWORD flags) override { return result(::PurgeComm(handle, flags)); }
  DWORD escape(HANDLE handle, DWORD function) override {
    return result(::EscapeCommFunction(handle, function));
  }

 private:
  static DWORD result(BOOL ok) { return ok ? 0 : ::GetLastError(); }
};

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool startsWithCom(std::string_view s) {
  return s.size() >= 3 && (s[0] == 'C' || s[0] == 'c') && (s[1] == 'O' || s[1] == 'o') &&
         (s[2] == 'M' || s[2] == 'm');
}

// The settings the tool needs; everything else keeps what the driver had.
void makeRaw(DCB& dcb, std::uint32_t baudrate, bool rts, bool dtr) {
  dcb.BaudRate = baudrate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // A line error must not stall every later read until someone clears it.
  dcb.fAbortOnError = FALSE;
  // Enabled or disabled, never handshake: the lines move only when the tool says so, and a rate
  // change keeps them where the tool left them.
  dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
}

bool sameFraming(const DCB& a, const DCB& b) {
  return a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits &&
         a.fBinary == b.fBinary && a.fParity == b.fParity && a.fOutxCtsFlow == b.fOutxCtsFlow &&
         a.fOutxDsrFlow == b.fOutxDsrFlow && a.fOutX == b.fOutX && a.fInX == b.fInX &&
         a.fRtsControl == b.fRtsControl && a.fDtrControl == b.fDtrControl;
}

// The kind of failure, for the hints that follow a port that did not open. A COM port that
// another program holds gives "access denied": a port has no permissions of its own.
std::error_code openErrorKind(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::make_error_code(std::errc::device_or_resource_busy);
    default:
      return {};
  }
}

}  // namespace

CommApi& systemCommApi() {
  static SystemCommApi api;
  return api;
}

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? fmt::format("system error {}", code) : text;
}

PortFault faultOfSystemError(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:  // what most USB serial drivers give once the adapter is gone
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return PortFault::closed;
    default:
      return PortFault::other;
  }
}

std::wstring devicePath(const std::string& name) {
  std::string_view rest = name;
  if (rest.starts_with(DEVICE_PREFIX_UTF8)) rest.remove_prefix(DEVICE_PREFIX_UTF8.size());
  if (startsWithCom(rest) && isDigits(rest.substr(3))) {
    return std::wstring(DEVICE_PREFIX) + L"COM" + widen(rest.substr(3));
  }
  std::wstring path = widen(name);
  if (path.empty()) {
    const DWORD reason = name.empty() ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION;
    throw portError("could not open port " + name, systemMessage(reason));
  }
  return path;
}

Win32Transport::Win32Transport(const std::string& name, const PortSettings& settings, CommApi& api)
    : name_(name), api_(api) {
  const std::wstring path = devicePath(name_);
  if (const DWORD err = api_.open(path, handle_)) {
    throw SerialError(fmt::format("could not open port {}: {}", name_, systemMessage(err)),
                      openErrorKind(err));
  }
  try {
    // Anything that is not a serial port (a file, the null device) fails here, before a byte is
    // written to it.
    if (const DWORD err = api_.getState(handle_, savedState_)) fail("could not open port", err);
    if (const DWORD err = api_.getTimeouts(handle_, savedTimeouts_)) {
      fail("could not configure port", err);
    }
    saved_ = true;
    applySettings(settings.baudrate);
    setReadWait(0);  // the write timeout
  } catch (...) {
    closePort();
    throw;
  }
}

Win32Transport::~Win32Transport() {
  closePort();
}

void Win32Transport::closePort() noexcept {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (saved_) {
    // The last bytes must leave at the rate they were written for.
    (void)api_.flush(handle_);
    (void)api_.setState(handle_, savedState_);
    (void)api_.setTimeouts(handle_, savedTimeouts_);
  }
  api_.close(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void Win32Transport::fail(std::string_view what, DWORD error) const {
  throw portError(fmt::format("{} {}", what, name_), systemMessage(error),
                  faultOfSystemError(error));
}

void Win32Transport::applySettings(std::uint32_t baudrate) {
  DCB dcb{};
  if (const DWORD err = api_.getState(handle_, dcb)) fail("could not configure port", err);
  makeRaw(dcb, baudrate, rts_, dtr_);
  if (const DWORD err = api_.setState(handle_, dcb)) {
    throw portError(fmt::format("could not set baud rate {} on port {}", baudrate, name_),
                    systemMessage(err));
  }
  // A driver may silently take something else; only what it reports back counts.
  DCB back{};
  if (const DWORD err = api_.getState(handle_, back)) fail("could not configure port", err);
  if (!sameFraming(back, dcb)) {
    throw portError("could not configure port " + name_,
                    "the driver did not take 8N1 binary without flow control");
  }
  if (back.BaudRate != baudrate) {
    throw SerialError(fmt::format("could not set baud rate {} on port {}: the driver set {}",
                                  baudrate, name_, back.BaudRate));
  }
}

void Win32Transport::setReadWait(DWORD ms) {
  // A wait of 0 means "forever" to the driver: it is set only for the write timeout at opening.
  if (timeoutsSet_ && readWait_ > 0 && readWait_ <= ms + READ_WAIT_SLACK_MS &&
      readWait_ >= ms / 2) {
    return;
  }
  // A ReadFile for one byte returns as soon as it has come, or empty after `ms`. (The form
  // MAXDWORD, MAXDWORD, T, which would return the first bytes of a longer read, left reads
  // hanging under wine.)
  COMMTIMEOUTS t{};
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutConstant = WRITE_STALL_MS;
  timeoutsSet_ = false;
  if (const DWORD err = api_.setTimeouts(handle_, t)) fail("could not configure port", err);
  readWait_ = ms;
  timeoutsSet_ = true;
}

std::size_t Win32Transport::readSome(std::span<char> buffer, Deadline deadline) {
  const auto size = static_cast<DWORD>(std::min(buffer.size(), MAX_CHUNK));
  DWORD got = 0;
  // Ctrl+C comes on another thread and does not end a ReadFile: the waits are sliced.
  (void)waitUntil(deadline, [&](int ms) {
    // What is waiting comes with one ReadFile that never waits: it asks for no more than that.
    DWORD waiting = 0;
    if (const DWORD err = api_.waiting(handle_, waiting)) fail("could not read from port", err);
    waiting = std::min(waiting, size);
    if (waiting == 0 && ms == 0) return false;
    if (waiting == 0) setReadWait(static_cast<DWORD>(ms));
    if (const DWORD err = api_.read(handle_, buffer.data(), waiting > 0 ? waiting : 1, got)) {
      fail("could not read from port", err);
    }
    return got > 0;
  });
  return got;
}

void Win32Transport::write(BytesView data) {
  while (!data.empty()) {
    const auto chunk = static_cast<DWORD>(std::min(data.size(), MAX_CHUNK));
    DWORD written = 0;
    if (const DWORD err = api_.write(handle_, data.data(), chunk, written)) {
      fail("could not write to port", err);
    }
    if (written == 0) {
      throw portError("could not write to port " + name_, "write timed out", PortFault::stalled);
    }
    data.remove_prefix(std::min<std::size_t>(written, data.size()));
  }
}

void Win32Transport::drain() {
  if (const DWORD err = api_.flush(handle_)) fail("could not flush port", err);
}

std::size_t Win32Transport::available() {
  DWORD bytes = 0;
  if (const DWORD err = api_.waiting(handle_, bytes)) {
    fail("could not count bytes waiting on port", err);
  }
  return bytes;
}

void Win32Transport::discardInput() {
  if (const DWORD err = api_.purge(handle_, PURGE_RXABORT | PURGE_RXCLEAR)) {
    fail("could not discard the input of port", err);
  }
}

void Win32Transport::discardOutput() {
  if (const DWORD err = api_.purge(handle_, PURGE_TXABORT | PURGE_TXCLEAR)) {
    fail("could not discard the output of port", err);
  }
}

void Win32Transport::setBaudrate(std::uint32_t baudrate) {
  drain();
  applySettings(baudrate);
}

void Win32Transport::setRts(bool on) {
  if (const DWORD err = api_.escape(handle_, on ? SETRTS : CLRRTS)) {
    throw portError(fmt::format("could not {} RTS on port {}", on ? "raise" : "lower", name_),
                    systemMessage(err));
  }
  rts_ = on;
}

void Win32Transport::setDtr(bool on) {
  if (const DWORD err = api_.escape(handle_, on ? SETDTR : CLRDTR)) {
    throw portError(fmt::format("could not {} DTR on port {}", on ? "raise" : "lower", name_),
                    systemMessage(err));
  }
  dtr_ = on;
}

std::unique_ptr<Transport> openDeviceTransport(const std::string& name,
                                               const PortSettings& settings) {
  return std::make_unique<Win32Transport>(name, settings);
}

}  // namespace serial
