/*
 * Holds an upload as one string while its pages fit in order, else as a map by page number.
 * store() goes from string to map through scatter(); only clear() goes back, on page 0 or once
 * takeFile() has a file to hand out. Gaps and mixed sizes are found in file(), not on arrival.
 */
#include "sim/upload_pages.h"

#include <utility>

namespace sim {

void UploadPages::clear() {
  inOrder_.clear();
  inOrder_.shrink_to_fit();
  pageSize_ = 0;
  count_ = 0;
  scattered_ = false;
  pages_.clear();
}

void UploadPages::store(std::uint32_t number, std::uint16_t size, BytesView content) {
  if (number == 0) clear();
  if (!scattered_) {
    const std::size_t at = std::size_t{number} * size;
    const bool sameSize = count_ == 0 || size == pageSize_;
    // The length test shows that the earlier pages are full: after 4 and 1 bytes, page 2 belongs
    // at 8 but the string ends at 5, so the pages scatter.
    if (number == count_ && sameSize && inOrder_.size() == at) {
      // The next page, after full ones.
      pageSize_ = size;
      inOrder_ += content;
      ++count_;
      return;
    }
    if (number + 1 == count_ && sameSize) {
      // The last page again.
      inOrder_.resize(at);
      inOrder_ += content;
      return;
    }
    if (number < count_ && sameSize && content.size() == size) {
      inOrder_.replace(at, size, content);  // a full page before the last, again
      return;
    }
    scatter();
  }
  pages_[number] = Page{size, Bytes(content)};
}

void UploadPages::scatter() {
  for (std::uint32_t n = 0; n < count_; ++n) {
    const std::size_t at = std::size_t{n} * pageSize_;
    // substr() stops at the string's end, so a short last page keeps its own length.
    pages_[n] = Page{pageSize_, inOrder_.substr(at, pageSize_)};
  }
  inOrder_.clear();
  inOrder_.shrink_to_fit();
  count_ = 0;
  scattered_ = true;
}

std::optional<Bytes> UploadPages::file() const {
  if (!scattered_) return inOrder_;
  Bytes out;
  std::uint32_t expected = 0;
  for (const auto& [number, page] : pages_) {
    const bool last = number == pages_.rbegin()->first;
    if (number != expected || page.size != pages_.begin()->second.size ||
        (!last && page.content.size() != page.size)) {
      return std::nullopt;
    }
    out += page.content;
    ++expected;
  }
  return out;
}

std::optional<Bytes> UploadPages::takeFile() {
  std::optional<Bytes> out;
  if (scattered_) {
    out = file();
    if (!out) return out;
  } else {
    out = std::move(inOrder_);
  }
  // The count and size must not outlive the string just moved from.
  clear();
  return out;
}

}  // namespace sim
