/*
 * Lays chunks out in a zero-filled image and lists the data that falls outside the part to be
 * sent. Place() first rejects chunks that overrun the address space or start below the base, which
 * lets the later address arithmetic go without overflow checks. It then sorts the chunks, merges
 * them into separate runs while comparing overlapping bytes, and finally cuts each run against the
 * window. RawNotWritten() makes the same kind of list for an image that has no chunks, by looking
 * for nonzero bytes.
 */
#include "image/placement.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "image/record_text.h"

namespace fw::image {

using detail::Hex8;

namespace {

// The highest 64-bit address, used both as the inclusive end of the address space and as the value
// that sums are clamped to.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kNoEnd - b ? kNoEnd : a + b;
}

// Consecutive bytes that the file gives, after checking that no two chunks
// disagree. Its last address may be the last of the address space, so ends
// are inclusive.
struct Run {
  // Data is never empty, since runs are made from nonempty chunks only; Last() would wrap on an
  // empty one.
  std::uint64_t start = 0;
  Bytes data;
  std::uint64_t Last() const { return start + (data.size() - 1); }
};

// Needs a nonempty chunk, and one already known not to pass the end of the address space.
std::uint64_t LastOf(const Chunk& chunk) {
  return chunk.address + (chunk.data.size() - 1);
}

// Compares a distance instead of an end address, which would overflow to 0 for a chunk that
// reaches the last address.
bool Covers(const Chunk& chunk, std::uint64_t address) {
  return address >= chunk.address && address - chunk.address < chunk.data.size();
}

std::uint8_t ByteAt(const Chunk& chunk, std::uint64_t address) {
  return chunk.data[address - chunk.address];
}

// The two chunks that give `address` different bytes, named as the later
// one in the file sees it.
ReadError Conflict(const std::vector<Chunk>& chunks, std::uint64_t address) {
  // Searches the chunks in file order, because a merged run no longer knows which chunk gave a
  // byte. The value chunks.size() means that no chunk covering the address has been found yet.
  std::size_t first = chunks.size();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!Covers(chunks[i], address))
      continue;
    if (first == chunks.size()) {
      first = i;
    } else if (ByteAt(chunks[i], address) != ByteAt(chunks[first], address)) {
      return ReadError{chunks[i].origin, "gives address " + AddressText(address) + " the byte " +
                                             Hex8(ByteAt(chunks[i], address)) + ", but " +
                                             chunks[first].origin + " gives it " +
                                             Hex8(ByteAt(chunks[first], address))};
    }
  }
  return ReadError{"", "two records give " + AddressText(address) + " different bytes"};
}

// The part of `run` from `from` to `to` (inclusive), if any.
void Clip(const Run& run, std::uint64_t from, std::uint64_t to, AddressRange::Why why,
          std::vector<AddressRange>& out) {
  // Both ends are inclusive, so a run from 0x1000 to 0x13FF clipped to 0x1000 to 0x11FF gives 512
  // bytes.
  const std::uint64_t first = std::max(run.start, from);
  const std::uint64_t last = std::min(run.Last(), to);
  if (from <= to && first <= last)
    out.push_back(AddressRange{first, last, why});
}

}  // namespace

Placement Place(const std::vector<Chunk>& chunks, std::uint64_t base, SentWindow window) {
  Placement placement;
  placement.image.assign(window.end, 0);
  for (const Chunk& chunk : chunks) {
    if (chunk.data.empty())
      continue;
    // Written as a subtraction so that the check itself cannot overflow. One byte at the last
    // address passes, two bytes there do not.
    if (chunk.data.size() - 1 > kNoEnd - chunk.address) {
      placement.error = ReadError{chunk.origin, "data at " + AddressText(chunk.address) +
                                                    " runs past the end of the address space"};
      return placement;
    }
    // Here base is above the chunk's address and so at least 1, which keeps base - 1 from
    // wrapping. With base 0x100, a chunk from 0xF0 to 0x10F is reported as 0xF0 to 0xFF.
    if (chunk.address < base) {
      placement.error =
          ReadError{chunk.origin, "data at " + AddressText(chunk.address) + " to " +
                                      AddressText(std::min(LastOf(chunk), base - 1)) +
                                      " lies below the base address " + AddressText(base)};
      return placement;
    }
  }

  // By address, and in file order where two start at one address, so that
  // every run only grows at its end.
  std::vector<std::size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&chunks](std::size_t a, std::size_t b) {
    return chunks[a].address < chunks[b].address;
  });
  std::vector<Run> runs;
  for (const std::size_t i : order) {
    const Chunk& chunk = chunks[i];
    if (chunk.data.empty())
      continue;
    // Sorted, so the chunk starts at or after the last run's start.
    if (runs.empty() || chunk.address - runs.back().start > runs.back().data.size()) {
      // Only a gap starts a new run. After 16 bytes at 0x100, a chunk at 0x110 still extends the
      // run, while one at 0x111 does not.
      runs.push_back(Run{chunk.address, chunk.data});
      continue;
    }
    Run& run = runs.back();
    // For a chunk that merely adjoins the run this is the address before the chunk, so the loop
    // below compares nothing.
    const std::uint64_t shared_last = std::min(run.Last(), LastOf(chunk));
    for (std::uint64_t a = chunk.address; a <= shared_last && a >= chunk.address; ++a) {
      if (run.data[a - run.start] != ByteAt(chunk, a)) {
        placement.error = Conflict(chunks, a);
        placement.conflict_at = a;
        return placement;
      }
      // Incrementing the last address would wrap to 0.
      if (a == kNoEnd)
        break;
    }
    // Only the tail beyond the run is new. If the run ends at 0x10F and the chunk at 0x117, the
    // chunk's last 8 bytes are appended; a chunk inside the run adds none.
    if (LastOf(chunk) > run.Last())
      run.data.insert(run.data.end(),
                      chunk.data.end() - static_cast<std::ptrdiff_t>(LastOf(chunk) - run.Last()),
                      chunk.data.end());
  }
  if (runs.empty())
    return placement;
  // Runs are sorted and do not touch, so the outer two hold the extremes.
  placement.lowest = runs.front().start;
  placement.highest = runs.back().Last();

  // Image byte n is address base + n; the address space may end first.
  const std::uint64_t block0_last = SaturatingAdd(base, window.first_sent - 1);
  const bool window_fits = window.end - 1 <= kNoEnd - base;
  const std::uint64_t window_last = window_fits ? base + (window.end - 1) : kNoEnd;
  // Going through the runs in ascending order, and through the part before the window first, keeps
  // not_written in address order.
  for (const Run& run : runs) {
    if (window.first_sent > 0)
      Clip(run, base, block0_last, AddressRange::Why::BeforeFirstSent, placement.not_written);
    if (window_fits && window_last < kNoEnd)
      Clip(run, window_last + 1, kNoEnd, AddressRange::Why::PastEnd, placement.not_written);
    // Starts at base, not at first_sent, so bytes reported as BeforeFirstSent are still present in
    // the image.
    const std::uint64_t from = std::max(run.start, base);
    const std::uint64_t to = std::min(run.Last(), window_last);
    if (from <= to)
      std::copy(run.data.begin() + static_cast<std::ptrdiff_t>(from - run.start),
                run.data.begin() + static_cast<std::ptrdiff_t>(to - run.start) + 1,
                placement.image.begin() + static_cast<std::ptrdiff_t>(from - base));
  }
  return placement;
}

std::vector<AddressRange> RawNotWritten(const Bytes& image,
                                        std::optional<AddressRange> nonzero_past_end,
                                        SentWindow window) {
  std::vector<AddressRange> ranges;
  // A file may be shorter than the part that is not sent.
  const std::size_t head = std::min(image.size(), window.first_sent);
  const auto nonzero = [](std::uint8_t b) { return b != 0; };
  const auto first =
      std::find_if(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(head), nonzero);
  if (first != image.begin() + static_cast<std::ptrdiff_t>(head)) {
    // The forward search has found a nonzero byte, so this backward one from head finds one too.
    // Nonzero bytes at 3 and 10 give the range 3 to 10, whatever lies between them.
    const auto last =
        std::find_if(std::make_reverse_iterator(image.begin() + static_cast<std::ptrdiff_t>(head)),
                     image.rend(), nonzero);
    ranges.push_back(AddressRange{static_cast<std::uint64_t>(first - image.begin()),
                                  static_cast<std::uint64_t>(image.rend() - last - 1),
                                  AddressRange::Why::BeforeFirstSent});
  }
  // The parameter is a copy, so setting its reason leaves the caller's range unchanged.
  if (nonzero_past_end) {
    nonzero_past_end->why = AddressRange::Why::PastEnd;
    ranges.push_back(*nonzero_past_end);
  }
  return ranges;
}

}  // namespace fw::image
