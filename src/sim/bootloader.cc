/*
 * Plays the device's side of an upload, one host byte at a time. receive() answers polls and the
 * two commands itself until flashing starts; after that the decoder gathers bytes into events and
 * page() applies the faults and writes flash_. Answers reach the caller through `out`, at once or
 * from three holds: lateReply_ and heldInfo_ go out ahead of the answer to the next byte, and
 * pacedReplies_ waits for due(). receive() calls neither due() nor tick(), so the caller must, or
 * timed output stays held.
 */
#include "sim/bootloader.h"

#include <algorithm>
#include <utility>

#include "zorva/device_facts.h"

namespace sim {
namespace {

using Event = protocol::BootloaderCommandDecoder::Event;

constexpr char NOISE = '#';
constexpr std::uint8_t ERASED = 0xFF;

// Takes one use of a per-address fault; true when the fault applies to this frame.
bool take(std::map<std::uint16_t, std::size_t>& faults, std::uint16_t address) {
  // find() rather than [], so asking about an address adds no entry. A count of 2 applies to two
  // frames, and the third passes.
  auto it = faults.find(address);
  if (it == faults.end() || it->second == 0) return false;
  --it->second;
  return true;
}

}  // namespace

// Starts from erased bytes and copies in the part of each page that overlaps the range. With a
// 512-byte page at 0x20200, reading 1536 bytes from 0x20000 fills offsets 512 to 1023.
Bytes FlashState::read(std::uint64_t address, std::size_t length) const {
  Bytes out(length, static_cast<char>(ERASED));
  for (const auto& [start, data] : pages) {
    const std::uint64_t end = start + data.size();
    if (end <= address || start >= address + length) continue;
    const std::uint64_t from = std::max(start, address);
    const std::uint64_t to = std::min(end, address + length);
    out.replace(from - address, to - from, data, from - start, to - from);
  }
  return out;
}

// The page size is read from config_, since `config` has been moved from by then. An unknown
// letter gives a page size of 0.
Bootloader::Bootloader(BootloaderConfig config)
    : config_(std::move(config)),
      pageSize_(zorva::pageSizeFor(config_.pageSizeLetter()).value_or(0)),
      decoder_(pageSize_) {}

void Bootloader::restart() {
  state_ = State::polling;
  heldInfo_.clear();
  polls_ = 0;
  decoder_ = protocol::BootloaderCommandDecoder(pageSize_);
  flashDone_ = 0;
  pacedReplies_.clear();
}

void Bootloader::tick(Bytes& out) {
  if (!heldInfo_.empty() && std::chrono::steady_clock::now() >= infoDue_)
    out += std::exchange(heldInfo_, {});
}

void Bootloader::identify(Bytes& out) {
  out += config_.identity;
  if (config_.extendedInfo) {
    Bytes info = protocol::encodeExtDevInfo(*config_.extendedInfo);
    if (config_.lateInfo.count() > 0) {
      heldInfo_ = std::move(info);
      infoDue_ = std::chrono::steady_clock::now() + config_.lateInfo;
    } else {
      out += info;
    }
  }
  state_ = State::identified;
}

void Bootloader::startFlashing(Bytes& out) {
  // The erase count is the one figure that outlives the reset of flash_.
  const std::size_t erases = flash_.erases + 1;
  flash_ = FlashState();
  flash_.erases = erases;
  base_ = 0;
  flashDone_ = 0;
  decoder_ = protocol::BootloaderCommandDecoder(pageSize_);
  state_ = State::flashing;
  if (!config_.muteStart) out.push_back(protocol::BOOTLOADER_ACCEPTED);
}

bool Bootloader::receive(char c, Bytes& out) {
  // Must come before the switch: a late "!" belongs to an earlier frame and has to precede
  // whatever this byte brings.
  out += std::exchange(lateReply_, {});
  out += std::exchange(heldInfo_, {});  // a line keeps the order of what was sent
  switch (state_) {
    case State::polling:
    case State::identified:
      if (c == protocol::BOOTLOADER_POLL) {
        poll(out);
      } else if (c == protocol::BOOTLOADER_SYNC_ACK) {
        identify(out);
      } else if (c == protocol::BOOTLOADER_START_FLASHING && state_ == State::identified) {
        startFlashing(out);
      }
      return false;
    case State::flashing:
      break;
  }
  const auto event = decoder_.push(c);
  // The two end pairs must follow each other. Event::none does not break the run, because it is
  // what the bytes inside a pair give.
  if (event != Event::flashDone && event != Event::none) {
    flashDone_ = 0;
  }
  switch (event) {
    case Event::page:
      page(out);
      break;
    case Event::setOffset:
      base_ = decoder_.offset();
      flash_.offsets.push_back(decoder_.offset());
      out.push_back(protocol::BOOTLOADER_ACCEPTED);
      break;
    case Event::badCrc:
      ++flash_.refusedFrames;
      out.push_back(protocol::BOOTLOADER_REFUSED);
      break;
    case Event::flashDone:
      if (++flashDone_ == 2) {
        flash_.complete = true;
        restart();
        return true;
      }
      break;
    default:
      break;  // polls and stray bytes while flashing mean nothing
  }
  return false;
}

void Bootloader::due(Bytes& out) {
  const auto now = std::chrono::steady_clock::now();
  // Stopping at the first reply not yet due is enough, as reply() appends times in rising order.
  while (!pacedReplies_.empty() && pacedReplies_.front().first <= now) {
    out.push_back(pacedReplies_.front().second);
    pacedReplies_.pop_front();
  }
}

void Bootloader::reply(char c, Bytes& out) {
  if (config_.pageTime.count() == 0 && pacedReplies_.empty()) {
    out.push_back(c);
    return;
  }
  // One page after the other: a frame that comes while one is written waits its turn.
  const auto start = pacedReplies_.empty()
                         ? std::chrono::steady_clock::now()
                         : std::max(pacedReplies_.back().first, std::chrono::steady_clock::now());
  // With a page time of 90 ms, frames at 0 and 10 ms are answered at 90 and 180 ms.
  pacedReplies_.emplace_back(start + config_.pageTime, c);
}

void Bootloader::poll(Bytes& out) {
  const std::size_t n = polls_++;
  // With syncNoise 1 the poll numbered 3 gets noise; with 2, those numbered 3 and 7.
  const bool noisy = n < 4 * config_.syncNoise && n % 4 == 3;
  out.push_back(noisy ? NOISE : protocol::BOOTLOADER_PROMPT);
}

void Bootloader::page(Bytes& out) {
  const std::uint16_t address = decoder_.pageAddress();
  if (take(config_.garbledPages, address)) out += GARBLE_NOISE;
  // Muting is tested before refusing, so a muted frame uses up no refusal. Neither kind is written
  // to flash.
  if (take(config_.mutedPages, address)) {
    ++flash_.unansweredFrames;
    return;
  }
  if (take(config_.refusals, address)) {
    ++flash_.refusedFrames;
    reply(protocol::BOOTLOADER_REFUSED, out);
    return;
  }
  if (address == protocol::IV_PAGE_ADDRESS) {
    flash_.ivPage = decoder_.data();
  } else {
    // A resent page has the same key and replaces the earlier copy. Address 1 with base 0x20000
    // and 512-byte pages lands at 0x20200.
    flash_.pages[base_ + std::uint64_t{address} * pageSize_] = decoder_.data();
  }
  if (take(config_.latePages, address)) {
    lateReply_.push_back(protocol::BOOTLOADER_ACCEPTED);
    return;
  }
  reply(protocol::BOOTLOADER_ACCEPTED, out);
}

}  // namespace sim
