#pragma once

// The .fw firmware container: its entries, how it is written and how it is read. The rules that
// pick the entry fitting a device are beside it, in zorva/firmware_match.h.
//
// Container: magic u16 | count n u16 | n x address u32 | (writer padding) | entries.
// Entry at its address: type u16 | body length L u32 | xmodem(body) u16 | 8 reserved | L body.
// Standard body (type 0): device 32 | version 32 | offset u32 | reserved 8 | data.
// Extended body (type 2): device 32 | version 32 | extendedInfo 128 | offset u32 | pageSize u32 |
//                         useIV u32 | reserved 64 | data.
// All integers little-endian, nothing aligned. No I/O here: everything works on bytes in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/bytes.h"
#include "zorva/text.h"

namespace zorva {

inline constexpr std::uint16_t FIRMWARE_MAGIC = 9131;  // 0x23AB: a container starts AB 23
inline constexpr std::uint16_t AVR_ZORVA = 0;          // entry type of a StandardEntry
inline constexpr std::uint16_t ARM_ZORVA = 2;          // entry type of an ExtendedEntry

inline constexpr std::size_t CONTAINER_HEADER_SIZE = 4;    // magic and entry count
inline constexpr std::size_t ADDRESS_SIZE = 4;             // one address table slot
inline constexpr std::size_t ENTRY_HEADER_SIZE = 16;       // the body starts this far after it
inline constexpr std::size_t ENTRY_FORMAT_SIZE = 8;        // the part of it that is read
inline constexpr std::size_t STANDARD_FIXED_SIZE = 76;     // standard body before its data
inline constexpr std::size_t EXTENDED_FIXED_SIZE = 268;    // extended body before its data
inline constexpr std::size_t DESCRIPTOR_SIZE = 32;         // deviceDescriptor, versionDescriptor
inline constexpr std::size_t EXTENDED_INFO_SIZE = 128;     // extendedInfo
inline constexpr std::size_t STANDARD_RESERVED_SIZE = 8;   // StandardEntry::reserved
inline constexpr std::size_t EXTENDED_RESERVED_SIZE = 64;  // ExtendedEntry::reserved
inline constexpr std::size_t MAX_ENTRIES = 65535;          // the count is a u16
// Body bytes one read checks and copies at most, an entry listed twice counted twice: a table that
// repeats the address of a large entry would otherwise take hours of CRC and more memory than
// the machine has. Containers without repeated addresses reach it only above 1 GiB.
inline constexpr std::uint64_t MAX_BODY_BYTES_READ = std::uint64_t{1} << 30;
// The largest container file the tool reads: a firmware image is at most the 32 MiB a bootloader
// can write (65535 pages of 512 bytes), and a container holds a few of them; real ones are a few
// MiB.
inline constexpr std::uint64_t MAX_CONTAINER_SIZE = std::uint64_t{64} << 20;

// The two entry records. Fixed-width fields hold the bytes as given: an entry read from a
// container holds exactly the field's width, NUL padding included; an entry built in code may hold
// fewer or more bytes, and the writer pads it with NUL bytes or cuts it to the width. Text fields
// are compared and shown after stripNul().
struct StandardEntry {
  Bytes deviceDescriptor;    // platform name, 32 bytes
  Bytes versionDescriptor;   // firmware version text, 32 bytes
  std::uint32_t offset = 0;  // flash byte offset of the data
  Bytes reserved;            // 8 bytes, carried through
  Bytes data;                // opaque firmware data
  bool operator==(const StandardEntry&) const = default;
};

struct ExtendedEntry {
  Bytes deviceDescriptor;      // platform name, 32 bytes
  Bytes versionDescriptor;     // firmware version text, 32 bytes
  Bytes extendedInfo;          // "key=value;..." text, 128 bytes
  std::uint32_t offset = 0;    // flash byte offset of the data
  std::uint32_t pageSize = 0;  // page size the data was prepared for, carried through
  std::uint32_t useIV = 0;     // non-zero: the first page of data is the IV page
  Bytes reserved;              // 64 bytes, carried through
  Bytes data;                  // opaque firmware data
  bool operator==(const ExtendedEntry&) const = default;
};

using FirmwareEntry = std::variant<StandardEntry, ExtendedEntry>;

// The 16-byte header in front of every entry body (its reserved bytes are never read).
struct EntryHeader {
  std::uint16_t entryType = 0;
  std::uint32_t entryLength = 0;  // body bytes after the header
  std::uint16_t crc = 0;          // xmodem of the body
  bool operator==(const EntryHeader&) const = default;
};

// An ordered key -> value map of byte strings: keys stay in the order of their first occurrence;
// setting a key again replaces its value and keeps its place. The bootloader's extended device
// information and an entry's extended-information dictionary both use it.
class DeviceInfo {
 public:
  using value_type = std::pair<Bytes, Bytes>;
  using const_iterator = std::vector<value_type>::const_iterator;

  DeviceInfo() = default;
  // Applies set() to each pair in order.
  DeviceInfo(std::initializer_list<value_type> pairs);

  void set(Bytes key, Bytes value);
  // The value stored under `key` (compared byte for byte), or nullptr. The pointer lives until
  // the next set() or the end of this object.
  [[nodiscard]] const Bytes* find(BytesView key) const;
  [[nodiscard]] bool contains(BytesView key) const { return find(key) != nullptr; }
  [[nodiscard]] bool empty() const { return pairs_.empty(); }
  [[nodiscard]] std::size_t size() const { return pairs_.size(); }
  [[nodiscard]] const_iterator begin() const { return pairs_.begin(); }
  [[nodiscard]] const_iterator end() const { return pairs_.end(); }
  bool operator==(const DeviceInfo&) const = default;

 private:
  std::vector<value_type> pairs_;
};

// "{b'key': b'value', ...}" with each byte string in the log's literal form; "{}" when empty.
[[nodiscard]] std::string deviceInfoLiteral(const DeviceInfo& info);

// Builds containers. Holds no state; one object may build any number of containers.
class FirmwareWriter {
 public:
  virtual ~FirmwareWriter() = default;

  // The complete container for `entries`, in their order. No container when there are more than
  // MAX_ENTRIES entries, or when an address or a body length would not fit in a u32.
  [[nodiscard]] std::optional<Bytes> generateFirmware(
      const std::vector<FirmwareEntry>& entries) const;

  // The steps of generateFirmware, public so that tests and the simulator can build containers
  // piece by piece, including damaged ones.

  // Magic and count; no result for more than MAX_ENTRIES entries.
  [[nodiscard]] std::optional<Bytes> generateHeader(
      const std::vector<FirmwareEntry>& entries) const;
  // The address table for `rawEntries` (each a serialised entry, header and body) placed after
  // `offset` bytes of header. No result when an address would not fit in a u32.
  [[nodiscard]] virtual std::optional<Bytes> generateAddresses(
      std::size_t offset, const std::vector<Bytes>& rawEntries) const;
  // A 16-byte entry header with zero reserved bytes.
  [[nodiscard]] Bytes generateEntry(std::uint16_t entryType, std::uint32_t entryLength,
                                    std::uint16_t crc) const;
  // One serialised entry, header then body; no result when the body is 2^32 bytes or more.
  [[nodiscard]] std::optional<Bytes> generateStandardEntry(const StandardEntry& entry) const;
  [[nodiscard]] std::optional<Bytes> generateExtendedEntry(const ExtendedEntry& entry) const;
};

// Writes the same entries behind an address table zero-filled up to the next multiple of 8 bytes
// (4 or 8 zero bytes). No workflow uses it; containers from it read like any other.
class FirmwareWriterAddressesHack : public FirmwareWriter {
 public:
  [[nodiscard]] std::optional<Bytes> generateAddresses(
      std::size_t offset, const std::vector<Bytes>& rawEntries) const override;
};

// Why a container cannot be read at all.
enum class ContainerProblem {
  none,                    // readable
  tooShort,                // fewer than 4 bytes
  badMagic,                // does not begin AB 23
  addressTableBeyondFile,  // the count promises more addresses than the file holds
  entryHeaderOutsideFile,  // some address has fewer than 8 bytes of the file after it
  overReadLimit,           // the bodies add up to more than MAX_BODY_BYTES_READ
};

// What became of the entry at one address.
enum class EntryOutcome {
  kept,
  entryHeaderOutsideFile,    // the whole container is then unreadable
  bodyOutsideFile,           // left out
  crcMismatch,               // left out
  unknownType,               // left out: neither AVR_ZORVA nor ARM_ZORVA
  bodyShorterThanFixedPart,  // left out: CRC matched but the body cannot hold its fixed fields
  overReadLimit,             // not looked at; the container is then unreadable, the walk stops
};

// One line of text for each value, for diagnostics ("bad magic", "CRC mismatch", ...).
[[nodiscard]] std::string_view describe(ContainerProblem problem);
[[nodiscard]] std::string_view describe(EntryOutcome outcome);

struct EntryReport {
  std::uint32_t address = 0;          // as the address table gives it
  std::optional<EntryHeader> header;  // absent when the header lies outside the file
  EntryOutcome outcome = EntryOutcome::kept;
  std::optional<std::uint16_t> computedCrc;  // xmodem of the body, when the body lies inside
  // The fields as stored whenever the body lies inside the file, its type is known and it holds
  // its fixed part, also when the CRC does not match, so that a damaged entry can be shown.
  std::optional<FirmwareEntry> entry;
  [[nodiscard]] bool crcMatched() const {
    return computedCrc && header && *computedCrc == header->crc;
  }
};

struct ContainerReport {
  std::size_t fileSize = 0;
  ContainerProblem problem = ContainerProblem::none;
  std::optional<std::uint16_t> entryCount;  // present once the magic matched
  // One report per address, in table order; filled when the address table lies inside the file.
  // Every address is walked, also after one whose header lies outside the file; only the read
  // limit stops the walk early, at the entry that would pass it.
  std::vector<EntryReport> entries;
  [[nodiscard]] bool readable() const { return problem == ContainerProblem::none; }
};

// Walks the container as retrieveEntries() does and says what became of each address and why.
// retrieveEntries() is built on this walk, so the two always agree: it gives no result exactly
// when `problem` is not `none`, and otherwise the entries whose outcome is `kept`. Never reads
// outside `raw`, whatever the counts, addresses and lengths say. `maxBodyBytes` is for tests; the
// reader always uses MAX_BODY_BYTES_READ.
[[nodiscard]] ContainerReport inspectContainer(BytesView raw,
                                               std::uint64_t maxBodyBytes = MAX_BODY_BYTES_READ);

// Reading a container. Each function reads the container `raw` in place and never changes it;
// the entries read own copies of their fields and data, nothing else of `raw` is copied.

// The valid entries in address-table order (empty for a container of none), or no result when
// the container is too short for its header or address table, its magic does not match, or an
// address has fewer than 8 bytes after it, or when the bodies add up to more than
// MAX_BODY_BYTES_READ (repeated addresses of a large entry). Entries whose body lies outside the
// container, whose CRC does not match, whose type is unknown, or whose body is shorter than its
// fixed part are left out silently. Logs nothing; gives the same result on every call.
[[nodiscard]] std::optional<std::vector<FirmwareEntry>> retrieveEntries(BytesView raw);

// The steps of retrieveEntries.
[[nodiscard]] bool checkMagic(BytesView raw);
// The n addresses, or no result when the file is shorter than the header and the table.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> retrieveAddresses(BytesView raw);
// The entry header at `address`, or no result when fewer than 8 bytes of the file lie there.
[[nodiscard]] std::optional<EntryHeader> retrieveEntryHeader(BytesView raw, std::uint64_t address);
// The fields of a body of `entryLength` bytes that begins at `address`; no result when it does
// not lie wholly inside the file or is shorter than its fixed part. The CRC is not checked here.
[[nodiscard]] std::optional<StandardEntry> retrieveStandardEntry(BytesView raw,
                                                                 std::uint64_t address,
                                                                 std::uint32_t entryLength);
[[nodiscard]] std::optional<ExtendedEntry> retrieveExtendedEntry(BytesView raw,
                                                                 std::uint64_t address,
                                                                 std::uint32_t entryLength);

// The rules that pick the entry fitting a device: zorva/firmware_match.h.

}  // namespace zorva
