// Drives the firmware fuzz target with mutated containers, for machines without libFuzzer.
//   firmware_fuzz_random [--seconds N] [--iterations N] [--seed N] [--artifacts DIR]
//   firmware_fuzz_random --write-seeds DIR     writes valid containers to start a corpus
//   firmware_fuzz_random FILE...               runs the target once on each file
// Prints the number of executions and "findings: 0" when the run ends. A finding ends the process
// with the sanitizer's or the invariant's report, after saving the input as DIR/crash-seed<seed>.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "zorva/crc.h"
#include "zorva/firmware.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature, GCC through the macro tested below.
// Should both hold, the second definition is identical, which the preprocessor accepts.
#define ZORVA_HAVE_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORVA_HAVE_SANITIZER 1
#endif
#ifdef ZORVA_HAVE_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using zorva::Bytes;

// The one source of randomness in a run. Argument evaluation order is left to the compiler in
// calls such as b.insert(below(...), randomBytes(16)), so count on a seed to repeat its inputs
// only with the same build.
std::mt19937_64 rng;

// The input being run, kept where a dying process can still write it out.
const char* currentData = nullptr;
std::size_t currentSize = 0;
// A fixed array, filled before the handlers are installed, so that a dying process needs no
// allocation to find the path.
char artifactPath[4096] = "";

// Raised after a run returns, so the count written on a finding leaves out the failing input.
std::uint64_t executions = 0;

// Async-signal-safe: only write(2) on a stack buffer.
void writeExecutions(int fd) {
  // Fits the largest count: 12 characters of text, 20 digits and the newline make 33.
  char buf[48] = "executions: ";
  std::size_t len = std::strlen(buf);
  char digits[24];
  std::size_t n = 0;
  std::uint64_t v = executions;
  // Digits come out lowest first and are copied back in reverse; testing at the end makes a count
  // of 0 print "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0)
    buf[len++] = digits[--n];
  buf[len++] = '\n';
  (void)!::write(fd, buf, len);
}

// Called from the SIGABRT handler and as the sanitizer's death callback, so it must keep to calls
// that are allowed in a signal handler: no stdio, no allocation.
void saveCurrentInput() {
  writeExecutions(STDOUT_FILENO);
  if (artifactPath[0] == '\0' || currentData == nullptr) return;
  const int fd = ::open(artifactPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  // write(2) may take only part of the data, so the rest is offered again until it is done or
  // fails.
  while (done < currentSize) {
    const ssize_t n = ::write(fd, currentData + done, currentSize - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Restoring the default action before raising again lets the process still die of SIGABRT, so the
// parent sees an abort and not a normal exit.
void onAbort(int) {
  saveCurrentInput();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// A number from 0 to n - 1, but 0 for n == 0; callers that use it as an index must rule out an
// empty container first.
std::size_t below(std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

Bytes randomText(std::size_t maxPieces) {
  // "=" and ";" are listed twice to double their odds, which yields more segments that parse as
  // pairs as well as malformed ones.
  static const char* const pieces[] = {"DeviceName", "PartNumber", "PlatformFamily",
                                       "ADSBFwVer",  "Kyrvalon",   "KYRVALON",
                                       "X1",         "x2",         "=",
                                       "=",          ";",          ";",
                                       ",",          " ",          "zorva7",
                                       "\xC4"};
  Bytes out;
  const std::size_t n = below(maxPieces + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (below(8) == 0) {
      // Appending "\0" as a C string would add nothing, hence push_back.
      out.push_back('\0');
    } else {
      out += pieces[below(std::size(pieces))];
    }
  }
  return out;
}

Bytes randomBytes(std::size_t maxLen) {
  Bytes out(below(maxLen + 1), '\0');
  for (char& c : out)
    c = static_cast<char>(rng());
  return out;
}

// Texts may miss the field width on either side, which exercises the writer's padding and cutting:
// 24 pieces of up to 14 bytes can reach 336, against 128 for extendedInfo.
zorva::FirmwareEntry randomEntry() {
  static const char* const platforms[] = {"zorva7", "ZORVA7", "Zorva31", "KDQ-Zorva-IGC", ""};
  const Bytes device = platforms[below(std::size(platforms))];
  if (below(2) == 0) {
    return zorva::StandardEntry{device, randomText(4), static_cast<std::uint32_t>(rng()),
                                randomBytes(8), randomBytes(200)};
  }
  return zorva::ExtendedEntry{device,          randomText(4),
                              randomText(24),  static_cast<std::uint32_t>(rng()),
                              1u << below(12), static_cast<std::uint32_t>(below(2)),
                              randomBytes(64), randomBytes(400)};
}

Bytes validContainer() {
  std::vector<zorva::FirmwareEntry> entries;
  const std::size_t n = below(5);
  for (std::size_t i = 0; i < n; ++i)
    entries.push_back(randomEntry());
  const auto fw = below(2) == 0 ? zorva::FirmwareWriter().generateFirmware(entries)
                                : zorva::FirmwareWriterAddressesHack().generateFirmware(entries);
  // Always present: at most four entries with small bodies stay far below the writer's limits.
  return *fw;
}

// Values at the edges of the reader's bounds checks: s - 8 is the last address with a readable
// header, s - 16 the last with all 16 bytes. Below 16 bytes the subtractions wrap to huge values,
// and 0xFFFFFFF0 + 16 is 0 in 32 bits, so careless sums would show.
std::uint32_t interestingU32(std::size_t size) {
  const std::uint32_t s = static_cast<std::uint32_t>(size);
  const std::uint32_t values[] = {
      0,           1,           7,           8,
      16,          s,           s - 7,       s - 8,
      s - 16,      s + 1,       0x7FFFFFFF,  0x80000000,
      0xFFFFFFF0u, 0xFFFFFFF8u, 0xFFFFFFFFu, static_cast<std::uint32_t>(rng())};
  return values[below(std::size(values))];
}

// Little-endian; bytes that would fall past the end are dropped, so the container never grows.
void putU32At(Bytes& b, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4 && pos + i < b.size(); ++i) {
    b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

// Addresses of the table that still have a header inside the container.
std::vector<std::size_t> headerPositions(const Bytes& b) {
  // Asks for 16 bytes where the reader asks for 8, so callers may write any header field at a
  // returned position. A count larger than the file is harmless: 20 bytes give at most 4 slots.
  std::vector<std::size_t> out;
  if (b.size() < 4) return out;
  const std::size_t n = zorva::getU16le(b, 2);
  for (std::size_t i = 0; i < n && 8 + 4 * i <= b.size(); ++i) {
    const std::uint32_t a = zorva::getU32le(b, 4 + 4 * i);
    // The first test keeps the unsigned subtraction from wrapping.
    if (a <= b.size() && b.size() - a >= 16) out.push_back(a);
  }
  return out;
}

// Lets body damage get past the CRC check and into the field parsing.
void fixCrcs(Bytes& b) {
  for (const std::size_t a : headerPositions(b)) {
    const std::uint32_t len = zorva::getU32le(b, a + 2);
    if (b.size() - a - 16 < len) continue;
    const std::uint16_t crc = zorva::xmodem(zorva::BytesView(b).substr(a + 16, len));
    b[a + 6] = static_cast<char>(crc & 0xFF);
    b[a + 7] = static_cast<char>(crc >> 8);
  }
}

void mutate(Bytes& b) {
  const std::size_t rounds = 1 + below(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    // Found anew each round, because the previous one may have moved, cut or overwritten the
    // table.
    const auto headers = headerPositions(b);
    switch (below(9)) {
      case 0:
        if (!b.empty()) b[below(b.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        if (!b.empty()) b[below(b.size())] = "\0\xFF=;,A"[below(6)];
        break;
      case 2:  // an address
        // Picks any 4-byte slot after the magic and count, so it can also land beyond the table,
        // in a header or body.
        if (b.size() >= 8) putU32At(b, 4 + 4 * below((b.size() - 4) / 4), interestingU32(b.size()));
        break;
      case 3:  // an entry length
        if (!headers.empty())
          putU32At(b, headers[below(headers.size())] + 2, interestingU32(b.size()));
        break;
      case 4:  // the count or an entry type
        if (b.size() >= 4) {
          const std::size_t pos =
              headers.empty() || below(2) == 0 ? 2 : headers[below(headers.size())];
          // Half the values are 0 to 3, which include both known entry types and small counts.
          const std::uint16_t v = below(2) == 0 ? static_cast<std::uint16_t>(below(4))
                                                : static_cast<std::uint16_t>(rng());
          b[pos] = static_cast<char>(v & 0xFF);
          b[pos + 1] = static_cast<char>(v >> 8);
        }
        break;
      case 5:
        b.resize(below(b.size() + 1));
        break;
      case 6:
        b.insert(below(b.size() + 1), randomBytes(16));
        break;
      case 7:
        if (!b.empty()) {
          const std::size_t from = below(b.size());
          // substr makes a separate copy, clipped at the end, before the insertion shifts the
          // bytes.
          b.insert(below(b.size() + 1), b.substr(from, below(300)));
        }
        break;
      case 8:
        b.replace(below(b.size() + 1), below(8), randomText(6));
        break;
    }
  }
  // The other half keep their stale CRCs, so the mismatch path is exercised too.
  if (below(2) == 0) fixCrcs(b);
}

void runOne(const Bytes& input) {
  currentData = input.data();
  currentSize = input.size();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  // 0 means no limit on the count; the time limit applies either way.
  std::uint64_t iterations = 0;
  std::uint64_t seed = std::random_device{}();
  std::string artifacts = ".";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue) {
      seconds = std::stod(argv[++i]);
    } else if (arg == "--iterations" && hasValue) {
      iterations = std::stoull(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      seed = std::stoull(argv[++i]);
    } else if (arg == "--artifacts" && hasValue) {
      artifacts = argv[++i];
    } else if (arg == "--write-seeds" && hasValue) {
      // Acts as soon as it is parsed, so --seed has to come before --write-seeds to take effect.
      rng.seed(seed);
      const std::string dir = argv[++i];
      for (int n = 0; n < 16; ++n) {
        const Bytes c = validContainer();
        std::ofstream(dir + "/seed-" + std::to_string(n) + ".fw", std::ios::binary) << c;
      }
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    } else {
      files.push_back(arg);
    }
  }

  if (!files.empty()) {
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      runOne(input);
      std::printf("ran %s (%zu bytes)\n", f.c_str(), input.size());
    }
    return 0;
  }

  std::snprintf(artifactPath, sizeof artifactPath, "%s/crash-seed%llu", artifacts.c_str(),
                static_cast<unsigned long long>(seed));
  std::signal(SIGABRT, onAbort);
#ifdef ZORVA_HAVE_SANITIZER
  // A sanitizer report can end the process without SIGABRT, in which case onAbort would not run.
  __sanitizer_set_death_callback(saveCurrentInput);
#endif
  std::printf("seed: %llu\n", static_cast<unsigned long long>(seed));
  // Flushed now because a dying process may not flush stdio, and the seed would be lost.
  std::fflush(stdout);
  rng.seed(seed);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (iterations == 0 || executions < iterations) {
    // The clock is read once in 64 executions to keep it cheap, so a run may pass the deadline by
    // up to 63 inputs.
    if (executions % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
    Bytes input;
    // Raw bytes rarely get past the magic, so nine inputs in ten start from a valid container, and
    // one in eight of those stays unmutated.
    if (below(10) == 0) {
      input = randomBytes(600);
    } else {
      input = validContainer();
      if (below(8) != 0) mutate(input);
    }
    runOne(input);
    ++executions;
  }
  std::printf("executions: %llu\nfindings: 0\n", static_cast<unsigned long long>(executions));
  return 0;
}
