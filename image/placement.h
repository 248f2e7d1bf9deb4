#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
};

// Places data as a reader gives it, piece by piece, keeping only what the
// image and its checks need, whatever the file's size: the window.end bytes
// of the image, which piece gave each of them (4 bytes each), and the
// ranges not written, merged. Two pieces may give an address of the image
// the same byte, not different ones; none may give an address below the
// base or run past the end of the address space. The first such problem,
// in file order, is the error, named by the later piece's origin.
class Placer {
 public:
  // Names the origin `id` (never 0) of a piece: "line 12", "segment 1 (.text)".
  using Namer = std::string (*)(const void* context, std::uint32_t id);

  Placer(std::uint64_t base, SentWindow window, Namer namer, const void* context);

  // `size` bytes from `address`; `read(offset, count, out)` gives `count` of
  // them from `offset` within the piece, and is asked only for those that
  // land in the image. False once there is an error (the first one stays).
  template <typename Read>
  bool Add(std::uint64_t address, std::uint64_t size, std::uint32_t origin, Read&& read);
  bool Add(std::uint64_t address, const std::uint8_t* data, std::size_t size,
           std::uint32_t origin) {
    return Add(address, size, origin,
               [data](std::uint64_t at, std::size_t count, std::uint8_t* out) {
                 std::copy(data + at, data + at + count, out);
                 return true;
               });
  }
  // An error of the reading itself, such as a piece that cannot be read.
  void Fail(ReadError error);
  bool Failed() const { return m_placement.error.has_value(); }

  Placement Finish() &&;

 private:
  // Checks `address` and `size` and notes the ranges outside the sent
  // window; gives the part that lands in the image, first and last address.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> Begin(std::uint64_t address,
                                                               std::uint64_t size,
                                                               std::uint32_t origin);
  // Puts bytes read for `first` on into the image, checking them against
  // what earlier pieces gave.
  bool Put(std::uint64_t first, const std::uint8_t* bytes, std::size_t count, std::uint32_t origin);
  void Note(std::uint64_t first, std::uint64_t last, AddressRange::Why why);

  std::uint64_t m_base;
  SentWindow m_window;
  Namer m_namer;
  const void* m_context;
  Placement m_placement;
  std::vector<std::uint32_t> m_origin;  // per image byte; 0 for none yet
  // Not written, by first address, each merged with those it touches.
  std::map<std::uint64_t, std::uint64_t> m_block0;
  std::map<std::uint64_t, std::uint64_t> m_past_end;
};

// Ranges kept apart, of each reason, before a new one is merged into its
// nearest neighbour: a file of a million scattered bytes past the image's
// end costs a bounded list, at the price of ranges that span gaps.
inline constexpr std::size_t kMaxRangesKept = 1024;

template <typename Read>
bool Placer::Add(std::uint64_t address, std::uint64_t size, std::uint32_t origin, Read&& read) {
  if (Failed())
    return false;
  const std::optional<std::pair<std::uint64_t, std::uint64_t>> landing =
      Begin(address, size, origin);
  if (Failed())
    return false;
  if (!landing)
    return true;
  // In pieces, so that a large ELF section is never held whole (bytes).
  constexpr std::size_t kStep = 64 * 1024;
  std::uint8_t buffer[kStep];
  for (std::uint64_t at = landing->first;; at += kStep) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStep - 1, landing->second - at) + 1);
    if (!read(at - address, count, buffer)) {
      Fail(ReadError{m_namer(m_context, origin), "its bytes cannot be read from the file"});
      return false;
    }
    if (!Put(at, buffer, count, origin))
      return false;
    if (landing->second - at < kStep)
      break;
  }
  return true;
}

// Puts each chunk's bytes at offset address - base of the image, through a
// Placer: two chunks may give one address of the image the same byte, not
// different ones; no chunk may give an address below `base`. The first such
// problem, in file order, is the error, named by the later chunk's origin.
Placement Place(const std::vector<Chunk>& chunks, std::uint64_t base, SentWindow window);

// The not-written ranges of a raw image, whose offsets are its addresses:
// its nonzero bytes before window.first_sent (in `image`, which holds the
// file's first window.end bytes or all of a shorter file), and from
// window.end on, the first and last nonzero offset there if any.
std::vector<AddressRange> RawNotWritten(const Bytes& image,
                                        std::optional<AddressRange> nonzero_past_end,
                                        SentWindow window);

}  // namespace fw::image
