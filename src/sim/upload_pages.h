#pragma once

// The pages of an upload as the device stores them: page N of page size S lands at N * S, and the
// commit takes pages 0..n-1 of one size, every one full but the last, as the file. Pages that
// come in that order (the tool's) are kept as the file they make, so that an upload's bytes are
// held once, and the commit takes them without a copy; pages in any other order are kept one by
// one until page 0 starts a new file.

#include <cstdint>
#include <map>
#include <optional>

#include "zorva/bytes.h"

namespace sim {

using zorva::Bytes;
using zorva::BytesView;

class UploadPages {
 public:
  // Stores page `number`, over one stored before under that number; page 0 starts a new file.
  // REQUIRES: 0 < size, content.size() <= size.
  void store(std::uint32_t number, std::uint16_t size, BytesView content);
  // The file the pages make, or nothing when they make none.
  [[nodiscard]] std::optional<Bytes> file() const;
  // The same, taking the pages out; when they make no file they stay as they are.
  [[nodiscard]] std::optional<Bytes> takeFile();
  void clear();

 private:
  struct Page {
    std::uint16_t size = 0;
    Bytes content;
  };
  // Moves the pages kept in order into scattered_.
  void scatter();

  Bytes inOrder_;               // pages 0..count_-1 as their file
  std::uint16_t pageSize_ = 0;  // theirs
  std::uint32_t count_ = 0;
  bool scattered_ = false;  // the pages are in pages_ instead
  std::map<std::uint32_t, Page> pages_;
};

}  // namespace sim
