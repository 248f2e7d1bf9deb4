#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_chunks.h"

namespace fw::image {

// Which bytes of the image buffer the download sends: it reads the buffer
// from 0 to `end` and sends from `first_sent` on.
struct SentWindow {
  std::size_t first_sent = 0;
  std::size_t end = 0;
};

// Target addresses first to last (inclusive) that a file gives data for
// but the download does not write, and why.
struct AddressRange {
  enum class Why { BeforeFirstSent, PastEnd };
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  Why why = Why::BeforeFirstSent;
};

struct Placement {
  Bytes image;                            // window.end bytes; 0 where no chunk gives a byte
  std::vector<AddressRange> not_written;  // in address order
  // The lowest and highest address any chunk gives; absent for no data.
  std::optional<std::uint64_t> lowest;
  std::optional<std::uint64_t> highest;
  std::optional<ReadError> error;
  // With a conflict as the error: the address two chunks give different
  // bytes, so that a reader can name the very records (merged chunks hide
  // them).
  std::optional<std::uint64_t> conflict_at;
};

// Puts each chunk's bytes at offset address - base of the image. Two chunks
// may give one address the same byte, not different ones; no chunk may give
// an address below `base`. The first such problem, in file order, is the
// error, named by the later chunk's origin.
Placement Place(const std::vector<Chunk>& chunks, std::uint64_t base, SentWindow window);

// The not-written ranges of a raw image, whose offsets are its addresses:
// its nonzero bytes before window.first_sent (in `image`, which holds the
// file's first window.end bytes or all of a shorter file), and from
// window.end on, the first and last nonzero offset there if any.
std::vector<AddressRange> RawNotWritten(const Bytes& image,
                                        std::optional<AddressRange> nonzero_past_end,
                                        SentWindow window);

}  // namespace fw::image
