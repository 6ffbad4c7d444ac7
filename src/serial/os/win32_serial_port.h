#pragma once

// The Windows COM port transport. Only the Windows build compiles this header.

#include <windows.h>

#include <cstdint>
#include <string>

#include "serial/transport.h"

namespace serial {

// The Win32 calls the transport makes, one method each, so that tests can stand in for a driver
// where wine cannot (modem lines, exclusive opening, rates the driver changes). Each returns 0 or
// the system error code of the failure (GetLastError()).
class CommApi {
 public:
  virtual ~CommApi() = default;
  // CreateFileW for reading and writing, shared with nobody, synchronous.
  [[nodiscard]] virtual DWORD open(const std::wstring& path, HANDLE& handle) = 0;
  virtual void close(HANDLE handle) = 0;
  [[nodiscard]] virtual DWORD getState(HANDLE handle, DCB& dcb) = 0;
  [[nodiscard]] virtual DWORD setState(HANDLE handle, const DCB& dcb) = 0;
  [[nodiscard]] virtual DWORD getTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) = 0;
  [[nodiscard]] virtual DWORD setTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) = 0;
  [[nodiscard]] virtual DWORD read(HANDLE handle, char* buffer, DWORD size, DWORD& got) = 0;
  [[nodiscard]] virtual DWORD write(HANDLE handle, const char* data, DWORD size,
                                    DWORD& written) = 0;
  // FlushFileBuffers: waits until everything written has left.
  [[nodiscard]] virtual DWORD flush(HANDLE handle) = 0;
  // ClearCommError: the bytes waiting in the driver's input queue.
  [[nodiscard]] virtual DWORD waiting(HANDLE handle, DWORD& bytes) = 0;
  [[nodiscard]] virtual DWORD purge(HANDLE handle, DWORD flags) = 0;
  // EscapeCommFunction: SETRTS, CLRRTS, SETDTR, CLRDTR.
  [[nodiscard]] virtual DWORD escape(HANDLE handle, DWORD function) = 0;
};

// The real calls.
[[nodiscard]] CommApi& systemCommApi();

// The system's own text for `code` (FormatMessage), without the line break it ends with.
[[nodiscard]] std::string systemMessage(DWORD code);
// What a system error of an open port or socket tells of the line: an unplugged USB adapter
// fails its calls with one of a few errors, a socket whose server went with another few.
[[nodiscard]] PortFault faultOfSystemError(DWORD code);

// The path CreateFileW is given for a port name: COMn in any case, with or without the device
// prefix ("\\.\COMn"), becomes "\\.\COMn", the only form that reaches COM10 and above; any
// other name is taken as it is and turned away later if it is not a port. Throws SerialError for a
// name that is not UTF-8.
[[nodiscard]] std::wstring devicePath(const std::string& name);

// A COM port opened exclusively, 8N1 binary without flow control, DTR and RTS raised and then
// set only by the tool. A read takes what is waiting (ClearCommError) with one ReadFile that does
// not wait; when nothing is, a ReadFile for one byte waits with COMMTIMEOUTS (0, 0, T), T the time
// left until the deadline.
//
// Every failure throws SerialError with the system's text, e.g. "could not open port COM7: The
// system cannot find the file specified." An unplugged adapter fails the next call. The DCB and
// timeouts the port had are restored when it is closed, after the output has gone out.
class Win32Transport : public Transport {
 public:
  // Throws SerialError when the port cannot be opened (missing, held by another program, not a
  // port at all) or configured (a rate or setting the driver does not take).
  Win32Transport(const std::string& name, const PortSettings& settings,
                 CommApi& api = systemCommApi());
  ~Win32Transport() override;

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  // Throws when the driver takes nothing for 10 seconds.
  void write(BytesView data) override;
  void drain() override;
  std::size_t available() override;
  void discardInput() override;
  void discardOutput() override;
  // Takes effect after everything written has gone out at the old rate.
  void setBaudrate(std::uint32_t baudrate) override;
  void setRts(bool on) override;
  void setDtr(bool on) override;
  // Both raised: the DCB enables them when the port opens.
  ModemLines initialModemLines() const override { return {true, true}; }

 private:
  // Puts the port in 8N1 binary at `baudrate` with the lines as last set, and checks that the
  // driver took every setting.
  void applySettings(std::uint32_t baudrate);
  // Makes a ReadFile wait at most `ms` milliseconds for the bytes it asks for.
  void setReadWait(DWORD ms);
  void closePort() noexcept;
  [[noreturn]] void fail(std::string_view what, DWORD error) const;

  std::string name_;
  CommApi& api_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB savedState_{};
  COMMTIMEOUTS savedTimeouts_{};
  bool saved_ = false;
  DWORD readWait_ = 0;        // the ReadTotalTimeoutConstant in effect
  bool timeoutsSet_ = false;  // whether readWait_ is what the driver has
  bool rts_ = true;
  bool dtr_ = true;
};

}  // namespace serial
