#include "sim/sim_port.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "protocol/text_sentence.h"
#include "serial/host/memory_line.h"
#include "sim/play_port.h"
#include "sim/sim_host.h"

namespace sim {
namespace {

using serial::SerialError;

// The "=" belongs to the prefix, so its size is also the offset at which the file name starts.
constexpr std::string_view PLAY_OPTION = "play=";
// Bounds two options that count different things: the bytes of noise= and the rounds of
// sync_noise=.
constexpr std::size_t MAX_NOISE = 4096;
constexpr std::size_t MAX_LATE_MS = 10000;
constexpr std::size_t MAX_PAGE_TIME_MS = 10000;
// A range of frames is kept frame by frame: a wider one would take the memory of the machine.
constexpr std::size_t MAX_FRAME_RANGE = 4096;

// Accepts decimal digits and nothing else. from_chars skips no blanks and takes no sign for an
// unsigned type, and it reports a number too large for size_t through `ec`. `text` is the part to
// read, while `option` is there to be quoted in the error.
std::size_t parseNumber(std::string_view option, std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is no digit, so "12x" would read
  // as 12 if `end` were not compared with the end of the text.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw SerialError("bad value for simulator option " + std::string(option));
  }
  return value;
}

// "N" or "N-M", frame numbers from 1.
std::pair<std::size_t, std::size_t> parseFrames(std::string_view option, std::string_view text) {
  // Without a dash `dash` is npos, and substr(0, npos) is the whole text. "-1" has its dash at 0,
  // which leaves an empty first number, and "3-" leaves an empty second one; parseNumber refuses
  // both.
  const std::size_t dash = text.find('-');
  const std::size_t first = parseNumber(option, text.substr(0, dash));
  const std::size_t last =
      dash == std::string_view::npos ? first : parseNumber(option, text.substr(dash + 1));
  // The order of the tests matters: last < first is ruled out before the subtraction, which would
  // wrap around otherwise. The difference is one less than the number of frames, so 1-4096 (4095)
  // passes and 2-4098 (4096, thus 4097 frames) does not.
  if (first == 0 || last < first || last - first >= MAX_FRAME_RANGE) {
    throw SerialError("bad value for simulator option " + std::string(option));
  }
  return {first, last};
}

// Every frame of "N" or "N-M" into `frames`.
void insertFrames(std::set<std::size_t>& frames, std::string_view option, std::string_view value) {
  // Frames already in the set stay, so a repeated option adds to the earlier ones and overlapping
  // ranges merge.
  const auto [first, last] = parseFrames(option, value);
  // Counted, not compared: a range that ends at the largest number would never end.
  for (std::size_t i = 0; i <= last - first; ++i)
    frames.insert(first + i);
}

// What an option takes after its name.
enum class Takes {
  nothing,  // "name"
  value,    // "name=value"
};

// One "sim://" option: how it is written, what it does (the lines of its help), and how it
// changes the device. `option` is the whole option for error texts, `value` what follows "=".
struct SimOption {
  // Together with `takes` this is the key that apply looks up, so one name may have two rows, as
  // "silent" and "silent=N" do.
  std::string_view name;
  Takes takes;
  std::string_view syntax;  // as the help shows it
  std::string_view help;
  // A plain function pointer: the lambdas in the table must capture nothing, which also lets the
  // table be constexpr. It reports a value it cannot use by throwing.
  void (*apply)(DeviceConfig& config, std::string_view option, std::string_view value);
};

// Returns the error instead of throwing it, so that the `throw` stands at the caller, where the
// end of that path is visible.
SerialError badValue(std::string_view option) {
  return SerialError("bad value for simulator option " + std::string(option));
}

// `most` itself is allowed, and so is 0: an option for which 0 makes no sense has to refuse it
// after this call.
std::size_t boundedNumber(std::string_view option, std::string_view value, std::size_t most) {
  const std::size_t n = parseNumber(option, value);
  if (n > most) throw badValue(option);
  return n;
}

// The demo flights are made once all options are read (parseSimulatorOptions); their length is
// bounded in all.
void checkDemoLength(DeviceConfig& config, std::string_view option) {
  // Called after each change of the number of flights or of their length, so that the two options
  // may come in either order and the error names the one that went over. 256 flights of 3600 fixes
  // make exactly 921600 and pass; with 86400 fixes they would make 22118400. Both factors are
  // bounded before this, so the product cannot overflow.
  if (config.demo.count * config.demo.fixesPerFlight() > MAX_DEMO_FIXES_IN_ALL) {
    throw badValue(option);
  }
}

// "P" or "P:N", a bootloader page address and a count.
void pageFault(std::map<std::uint16_t, std::size_t>& faults, std::string_view option,
               std::string_view value) {
  // "5:2" gives page 5 and count 2. Without a colon the whole text is the page and the count is 1.
  const std::size_t colon = value.find(':');
  const std::size_t page = parseNumber(option, value.substr(0, colon));
  const std::size_t times =
      colon == std::string_view::npos ? 1 : parseNumber(option, value.substr(colon + 1));
  // Has to come before the cast below, which would turn page 65536 into page 0.
  if (page > protocol::MAX_PAGE_ADDRESS) throw badValue(option);
  // Assigns and does not add: for a page named twice the later count holds, so
  // "refuse_page=1:2,refuse_page=1" leaves 1.
  faults[static_cast<std::uint16_t>(page)] = times;
}

// unsigned=R, damaged=R, cut=R: flight record R of the demo flights gets that fault.
template <std::set<std::size_t> DemoFlights::*records>
void recordFault(DeviceConfig& c, std::string_view option, std::string_view value) {
  (c.demo.*records).insert(boundedNumber(option, value, MAX_FLIGHTS - 1));
  checkDemoLength(c, option);
}

// Every option "sim://" knows, in the order the help lists them. The running firmware first,
// then the bootloader (a pulse on RTS restarts the device into it, as `update_fw_recovery
// --rts_dtr_reset` does).
constexpr SimOption OPTIONS[] = {
    {"silent", Takes::nothing, "silent", "answers nothing at all, in text and binary mode",
     [](DeviceConfig& c, std::string_view, std::string_view) { c.faults.silence(); }},
    {"silent", Takes::value, "silent=N", "answers binary frames before frame N, none from N on",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // parseFrames refuses 0, so "silent=0" cannot leave the field at the value it has when no
       // such option was given.
       c.faults.silentFromFrame = parseFrames(option, value).first;
     }},
    {"nack", Takes::value, "nack=N, nack=N-M, nack=all",
     "refuses binary frame N with FRAME_NACK (or frames N to M, at most 4096; or every frame, "
     "which fails fast where `silent` waits for timeouts); frames count from 1, retries "
     "included; repeatable",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // Has to be tested before parseFrames, which would refuse "all" as no number.
       if (value == "all") {
         c.faults.nackAll = true;
         return;
       }
       const auto [first, last] = parseFrames(option, value);
       // refuse() takes a start and a count: "nack=5-7" becomes refuse(5, 3). parseFrames has
       // limited the range, so the + 1 cannot overflow.
       c.faults.refuse(first, last - first + 1);
     }},
    {"corrupt", Takes::value, "corrupt=N, corrupt=N-M",
     "damages the CRC of the answer to binary frame N (or N to M)",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       insertFrames(c.faults.corruptFrames, option, value);
     }},
    {"lose", Takes::value, "lose=N, lose=N-M",
     "acts on binary frame N (or N to M) but its answer is lost on the line",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       insertFrames(c.faults.lostAnswers, option, value);
     }},
    {"late", Takes::value, "late=N, late=N-M",
     "acts on binary frame N (or N to M) but answers it late: after the tool's read timeout, "
     "when the tool sends again, ahead of the answer to that",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       insertFrames(c.faults.lateAnswers, option, value);
     }},
    {"mute_select", Takes::value, "mute_select=R",
     "leaves the select of flight record R and of every later one unanswered, answering all "
     "else: a device that ends its flight list by silence",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // A record number is one less than a count of flights at most, here 255, so the narrowing
       // to eight bits loses nothing.
       c.faults.muteSelectsFrom =
           static_cast<std::uint8_t>(boundedNumber(option, value, MAX_FLIGHTS - 1));
     }},
    {"ownseq", Takes::nothing, "ownseq",
     "numbers its binary answers on its own (from 0x9000) instead of echoing the frame's number",
     [](DeviceConfig& c, std::string_view, std::string_view) { c.faults.ownSeq = true; }},
    {"unplug", Takes::value, "unplug=N",
     "vanishes from the line at binary frame N, as an unplugged USB adapter",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       c.faults.unplugAtFrame = parseFrames(option, value).first;
     }},
    {"noise", Takes::value, "noise=N",
     "sends N bytes of noise (never a frame start byte) before each binary answer",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       c.faults.noiseBytes = boundedNumber(option, value, MAX_NOISE);
     }},
    {"flights", Takes::value, "flights=N", "holds N flights (0 to 256) instead of 3",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // Only the number is stored here. The flights themselves are built at the end of
       // parseSimulatorOptions, when their length and faults are known too.
       c.demo.count = boundedNumber(option, value, MAX_FLIGHTS);
       checkDemoLength(c, option);
     }},
    {"fixes", Takes::value, "fixes=N",
     "gives each flight N fixes one a second (1 to 86400; fixes=3600 is an hour) instead of 40 "
     "fixes 4 s apart; at most 921600 fixes in all flights (256 flights of an hour)",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // Stored before 0 is refused. That does no harm, because the exception ends
       // parseSimulatorOptions and its half-filled config goes with it; block= and late_info= rely
       // on the same.
       c.demo.fixes = boundedNumber(option, value, MAX_DEMO_FIXES);
       if (c.demo.fixes == 0) throw badValue(option);
       checkDemoLength(c, option);
     }},
    {"unsigned", Takes::value, "unsigned=R",
     "writes flight record R (0 the most recent) without its security record (G); repeatable",
     recordFault<&DemoFlights::unsignedRecords>},
    {"damaged", Takes::value, "damaged=R",
     "damages a B record in the middle of flight record R (a latitude out of range); repeatable",
     recordFault<&DemoFlights::damagedRecords>},
    {"cut", Takes::value, "cut=R",
     "cuts the file of flight record R short, in the middle of a B record; repeatable",
     recordFault<&DemoFlights::cutRecords>},
    {"flash", Takes::value, "flash=N",
     "holds N pages of 512 bytes of flash (at most 32768, 16 MiB) instead of 4",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // The image is built at once, unlike the flights, since no other option changes it. The
       // bound comes first, so that a huge N fails before any memory is taken for it; N = 0 gives
       // an empty image.
       c.content.flashImage =
           demoFlashImage(boundedNumber(option, value, MAX_FLASH_PAGES), c.content.flashPageSize);
     }},
    {"flash_answer", Takes::value, "flash_answer=L[:N]",
     "answers flash page requests with L bytes (0 to 65525) instead of the page size, N times "
     "(every time without \":N\"): the page cut short, or the page and the flash after it",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // "100:2" answers twice with 100 bytes. Without a colon the count is SIZE_MAX, which stands
       // for every time, whereas the page faults of the bootloader then happen once.
       const std::size_t colon = value.find(':');
       const std::size_t times = colon == std::string_view::npos
                                     ? SIZE_MAX
                                     : parseNumber(option, value.substr(colon + 1));
       // A fault that happens zero times would be an option without effect, so it is refused as a
       // mistake.
       if (times == 0) throw badValue(option);
       c.faults.flashAnswerLength = {
           boundedNumber(option, value.substr(0, colon), protocol::MAX_ANSWER_DATA), times};
     }},
    {"block", Takes::value, "block=N", "sends flight data in blocks of N bytes instead of 200",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // 0 passes the upper bound and is refused on the next line, as blocks of no bytes would
       // never get a flight across.
       c.igcBlockSize = boundedNumber(option, value, MAX_IGC_BLOCK);
       if (c.igcBlockSize == 0) throw badValue(option);
     }},
    {"speed", Takes::value, "speed=N",
     "starts in text mode at N bit/s (4800 to 57600) instead of 57600",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // Looked up in the list of text rates, not compared with a lowest and a highest: 14400 lies
       // between 4800 and 57600 and is still refused.
       const std::size_t rate = parseNumber(option, value);
       if (std::find(std::begin(protocol::TEXT_BAUD_RATES), std::end(protocol::TEXT_BAUD_RATES),
                     rate) == std::end(protocol::TEXT_BAUD_RATES)) {
         throw badValue(option);
       }
       c.baudrate = static_cast<std::uint32_t>(rate);
     }},
    {"max_rate", Takes::value, "max_rate=N",
     "refuses a binary rate above N bit/s with FRAME_NACK (a UART that goes no faster) instead "
     "of taking every rate up to 921600",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // The bound is the largest value of the field's type. Without it 4294967296 would be cut to
       // 0 by the cast.
       c.fastestBaudrate = static_cast<std::uint32_t>(
           boundedNumber(option, value, std::numeric_limits<std::uint32_t>::max()));
     }},
    {"gps", Takes::nothing, "gps", "streams a GPS sentence before each text answer",
     [](DeviceConfig& c, std::string_view, std::string_view) {
       // Appends, so "gps,gps" puts two sentences into the list.
       c.unrelatedSentences.push_back(protocol::deviceLine(DEMO_GPS_SENTENCE));
     }},
    {"bootloader", Takes::nothing, "bootloader",
     "starts in the bootloader instead of the running firmware",
     [](DeviceConfig& c, std::string_view, std::string_view) { c.startMode = Mode::bootloader; }},
    {"id", Takes::value, "id=C",
     "the device id the bootloader reports (one character; default K, platform zorva7)",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // value[0] below needs a character to be there: "id=" comes with an empty value and is
       // refused here, as is "id=KK".
       if (value.size() != 1) throw SerialError("unknown simulator option " + std::string(option));
       c.bootloader.setDeviceId(value[0]);
     }},
    {"page_size", Takes::value, "page_size=L",
     "the page-size letter it reports (Q, R, S, T or U; default U, 512 bytes)",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       if (value.size() != 1) throw SerialError("unknown simulator option " + std::string(option));
       c.bootloader.setPageSizeLetter(value[0]);
     }},
    {"old_bootloader", Takes::nothing, "old_bootloader",
     "sends no extended information, as bootloaders before 1.13",
     [](DeviceConfig& c, std::string_view, std::string_view) {
       // Empties the optional, so that the bootloader has no extended information to send.
       c.bootloader.extendedInfo.reset();
     }},
    {"late_info", Takes::value, "late_info=MS",
     "sends its extended information MS milliseconds (1 to 10000) after its identity, as over "
     "a line slower than the tool's 1-s read timeout",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // Bounded while still a plain number, before it becomes a duration; 0 is refused below
       // because the option asks for a delay.
       c.bootloader.lateInfo = std::chrono::milliseconds(boundedNumber(option, value, MAX_LATE_MS));
       if (c.bootloader.lateInfo.count() == 0) throw badValue(option);
     }},
    {"mute_start", Takes::nothing, "mute_start",
     "erases on the start of flashing (\"f\") but never confirms it, as a bootloader that hangs",
     [](DeviceConfig& c, std::string_view, std::string_view) { c.bootloader.muteStart = true; }},
    {"sync_noise", Takes::value, "sync_noise=N",
     "answers the first N rounds of polls with three prompts and a noise byte",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       c.bootloader.syncNoise = boundedNumber(option, value, MAX_NOISE);
     }},
    {"refuse_page", Takes::value, "refuse_page=P[:N]",
     "refuses the page frame with address P N times (once without \":N\")",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // This option and the three after it share pageFault and its "P[:N]" form. They differ in
       // the map they fill, so one page can have several of these faults.
       pageFault(c.bootloader.refusals, option, value);
     }},
    {"mute_page", Takes::value, "mute_page=P[:N]",
     "leaves the page frame with address P unanswered N times (once without \":N\")",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       pageFault(c.bootloader.mutedPages, option, value);
     }},
    {"late_page", Takes::value, "late_page=P[:N]",
     "writes the page frame with address P but replies late, N times (once without \":N\"): "
     "after the tool's read timeout, when it sends again",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       pageFault(c.bootloader.latePages, option, value);
     }},
    {"garble_page", Takes::value, "garble_page=P[:N]",
     "sends two bytes of noise before its reply to the page frame with address P N times (once "
     "without \":N\")",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       pageFault(c.bootloader.garbledPages, option, value);
     }},
    {"page_time", Takes::value, "page_time=MS",
     "takes MS ms (at most 10000) to write each page frame before it replies, as a slow line or "
     "flash does (page_time=90: 512-byte pages at 57600 bit/s)",
     [](DeviceConfig& c, std::string_view option, std::string_view value) {
       // 0 is accepted here, unlike in late_info=. The 90 ms in the help come from 512 bytes of
       // ten bits each on the line, 5120 bits, which take about 89 ms at 57600 bit/s.
       c.bootloader.pageTime =
           std::chrono::milliseconds(boundedNumber(option, value, MAX_PAGE_TIME_MS));
     }},
    // Handled before the table, as the whole name: here only to be listed, and refused beside
    // other options.
    {"play", Takes::value, "play=FILE",
     "answers from a recording made with --record instead (alone: the rest of the name is the "
     "file)",
     [](DeviceConfig&, std::string_view option, std::string_view) {
       // Reached when play= is not at the start of the name, as in "nack=3,play=x", or when
       // parseSimulatorOptions is called directly. registerSimulator takes a name that starts with
       // it before any parsing.
       throw SerialError("simulator option " + std::string(option) +
                         " stands alone: sim://play=FILE");
     }},
    {serial::HELP_ADDRESS, Takes::nothing, "help", "lists these options instead of opening a port",
     [](DeviceConfig&, std::string_view, std::string_view) {
       // The list travels as the text of an exception, so asking for help gives no config and
       // hence no device, even after other valid options.
       throw SerialError("simulator options:\n" + simulatorOptionsHelp());
     }},
};

// Splits at the first "=", so a value may contain further ones. Whether there is an "=" at all
// selects the form: "gps=1" and a bare "nack" match no row and are unknown, while "nack=" finds
// its row and fails there on the empty value.
void apply(DeviceConfig& config, std::string_view option) {
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  const Takes takes = equals == std::string_view::npos ? Takes::nothing : Takes::value;
  const std::string_view value = takes == Takes::value ? option.substr(equals + 1) : "";
  for (const SimOption& known : OPTIONS) {
    if (known.name == name && known.takes == takes) {
      known.apply(config, option, value);
      return;
    }
  }
  throw SerialError("unknown simulator option " + std::string(option));
}

// Host::memory gives a MemoryLine whichever sim_host file is built in, which lets tests avoid the
// platform's own line. Otherwise the choice is left to openSimulatedLine.
std::unique_ptr<serial::DeviceLine> openLine(std::shared_ptr<SimDevice> device,
                                             const serial::PortSettings& settings, Host host,
                                             const std::string& name) {
  if (host == Host::memory) {
    return std::make_unique<serial::MemoryLine>(std::move(device), settings, name);
  }
  return openSimulatedLine(std::move(device), settings, name);
}

}  // namespace

// `device` is copied into both arguments and not moved: their order of evaluation is unspecified,
// so a move into one could leave openLine with an empty pointer. The line is opened first because
// the base class needs it finished.
SimPort::SimPort(std::shared_ptr<SimDevice> device, const serial::PortSettings& settings, Host host,
                 const std::string& name)
    : SimPort(device, openLine(device, settings, host, name), settings) {}

// The base class is initialised before the members, so transport() already returns the line that
// was moved in. It is the DeviceLine received here, which makes the downcast valid, and the
// reference holds as long as the base owns that line.
SimPort::SimPort(std::shared_ptr<SimDevice> device, std::unique_ptr<serial::DeviceLine> line,
                 const serial::PortSettings& settings)
    : BufferedPort(std::move(line), settings),
      device_(std::move(device)),
      line_(static_cast<const serial::DeviceLine&>(transport())) {}

std::string simulatorOptionsHelp() {
  // The widest syntax sets the column of the help texts. With "nack=N, nack=N-M, nack=all" at 26
  // characters, "gps" is followed by 25 blanks. `width` is at least every size, so the subtraction
  // below cannot wrap around.
  std::size_t width = 0;
  for (const SimOption& option : OPTIONS)
    width = std::max(width, option.syntax.size());
  std::string help;
  for (const SimOption& option : OPTIONS) {
    help += "  ";
    help += option.syntax;
    help.append(width + 2 - option.syntax.size(), ' ');
    help += option.help;
    help += '\n';
  }
  return help;
}

DeviceConfig parseSimulatorOptions(std::string_view options) {
  DeviceConfig config;
  if (options.empty()) return config;
  for (std::size_t start = 0;;) {
    const std::size_t comma = options.find(',', start);
    // For the last option `comma` is npos, and the huge count that results is clipped by substr to
    // the rest of the text.
    const std::string_view option = options.substr(start, comma - start);
    if (option.empty()) throw SerialError("empty simulator option");
    apply(config, option);
    if (comma == std::string_view::npos) {
      // Left alone when no option touched the demo settings, as a new config already holds the
      // default flights.
      if (config.demo != DemoFlights{}) config.content.flights = demoFlights(config.demo);
      // Possible only now: in "cut=1,flights=1" record 1 is within bounds when it is read, and the
      // later option takes it off the device.
      if (const auto record = config.demo.faultBeyondCount()) {
        throw SerialError(fmt::format(
            "bad value for simulator option: flight record {} is not on the device, which holds {}",
            *record, config.demo.count));
      }
      return config;
    }
    // After a trailing comma this equals the size of the text, where substr still gives an empty
    // view. "nack=3," is thus refused as an empty option.
    start = comma + 1;
  }
}

void registerSimulator(Traffic traffic) {
  serial::registerSchemeHelp(std::string(serial::SIM_SCHEME), [] {
    return "The simulated device's options, after sim:// and separated by commas (sim://nack=3,"
           "noise=4):\n" +
           simulatorOptionsHelp();
  });
  // The function registered here outlives this call, so it captures `traffic` by value.
  serial::registerScheme(
      std::string(serial::SIM_SCHEME),
      [traffic](const std::string& options,
                const serial::PortSettings& settings) -> std::unique_ptr<serial::SerialPort> {
        // The rest of the name is the file, commas and all.
        if (options.starts_with(PLAY_OPTION)) {
          // Hands on everything behind the prefix uncut, so a file name with commas or "=" in it
          // stays whole.
          return openPlayPort(options.substr(PLAY_OPTION.size()), settings);
        }
        // A SerialError from here reaches the caller before any device or line exists.
        DeviceConfig config = parseSimulatorOptions(options);
        config.traffic = traffic;
        // The scheme is put back in front of the options, so that messages show the name as the
        // user typed it.
        return std::make_unique<SimPort>(std::make_shared<SimDevice>(std::move(config)), settings,
                                         Host::platform, std::string(serial::SIM_SCHEME) + options);
      });
}

}  // namespace sim
