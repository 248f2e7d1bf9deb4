#include "image/placement.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "image/record_text.h"

namespace fw::image {

using detail::Hex8;

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kNoEnd - b ? kNoEnd : a + b;
}

// Consecutive bytes that the file gives, after checking that no two chunks
// disagree.
struct Run {
  std::uint64_t start = 0;
  Bytes data;
  std::uint64_t End() const { return start + data.size(); }
};

bool Covers(const Chunk& chunk, std::uint64_t address) {
  return address >= chunk.address && address - chunk.address < chunk.data.size();
}

std::uint8_t ByteAt(const Chunk& chunk, std::uint64_t address) {
  return chunk.data[address - chunk.address];
}

// The two chunks that give `address` different bytes, named as the later
// one in the file sees it.
ReadError Conflict(const std::vector<Chunk>& chunks, std::uint64_t address) {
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

void Clip(const Run& run, std::uint64_t from, std::uint64_t to, AddressRange::Why why,
          std::vector<AddressRange>& out) {
  const std::uint64_t first = std::max(run.start, from);
  const std::uint64_t end = std::min(run.End(), to);
  if (first < end)
    out.push_back(AddressRange{first, end - 1, why});
}

}  // namespace

Placement Place(const std::vector<Chunk>& chunks, std::uint64_t base, SentWindow window) {
  Placement placement;
  placement.image.assign(window.end, 0);
  for (const Chunk& chunk : chunks) {
    if (chunk.data.size() > kNoEnd - chunk.address) {
      placement.error = ReadError{chunk.origin, "data at " + AddressText(chunk.address) +
                                                    " runs past the end of the address space"};
      return placement;
    }
    if (!chunk.data.empty() && chunk.address < base) {
      const std::uint64_t last = chunk.address + chunk.data.size() - 1;
      placement.error =
          ReadError{chunk.origin, "data at " + AddressText(chunk.address) + " to " +
                                      AddressText(std::min(last, base - 1)) +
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
    if (runs.empty() || chunk.address > runs.back().End()) {
      runs.push_back(Run{chunk.address, chunk.data});
      continue;
    }
    Run& run = runs.back();
    const std::uint64_t shared_end =
        std::min<std::uint64_t>(run.End(), chunk.address + chunk.data.size());
    for (std::uint64_t a = chunk.address; a < shared_end; ++a) {
      if (run.data[a - run.start] != ByteAt(chunk, a)) {
        placement.error = Conflict(chunks, a);
        return placement;
      }
    }
    const std::uint64_t chunk_end = chunk.address + chunk.data.size();
    if (chunk_end > run.End())
      run.data.insert(run.data.end(),
                      chunk.data.end() - static_cast<std::ptrdiff_t>(chunk_end - run.End()),
                      chunk.data.end());
  }
  if (runs.empty())
    return placement;
  placement.lowest = runs.front().start;
  placement.highest = runs.back().End() - 1;

  const std::uint64_t first_sent = SaturatingAdd(base, window.first_sent);
  const std::uint64_t end = SaturatingAdd(base, window.end);
  for (const Run& run : runs) {
    Clip(run, base, first_sent, AddressRange::Why::BeforeFirstSent, placement.not_written);
    Clip(run, end, kNoEnd, AddressRange::Why::PastEnd, placement.not_written);
    const std::uint64_t from = std::max(run.start, base);
    const std::uint64_t to = std::min(run.End(), end);
    if (from < to)
      std::copy(run.data.begin() + static_cast<std::ptrdiff_t>(from - run.start),
                run.data.begin() + static_cast<std::ptrdiff_t>(to - run.start),
                placement.image.begin() + static_cast<std::ptrdiff_t>(from - base));
  }
  return placement;
}

std::vector<AddressRange> RawNotWritten(const Bytes& image,
                                        std::optional<AddressRange> nonzero_past_end,
                                        SentWindow window) {
  std::vector<AddressRange> ranges;
  const std::size_t head = std::min(image.size(), window.first_sent);
  const auto nonzero = [](std::uint8_t b) { return b != 0; };
  const auto first =
      std::find_if(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(head), nonzero);
  if (first != image.begin() + static_cast<std::ptrdiff_t>(head)) {
    const auto last =
        std::find_if(std::make_reverse_iterator(image.begin() + static_cast<std::ptrdiff_t>(head)),
                     image.rend(), nonzero);
    ranges.push_back(AddressRange{static_cast<std::uint64_t>(first - image.begin()),
                                  static_cast<std::uint64_t>(image.rend() - last - 1),
                                  AddressRange::Why::BeforeFirstSent});
  }
  if (nonzero_past_end) {
    nonzero_past_end->why = AddressRange::Why::PastEnd;
    ranges.push_back(*nonzero_past_end);
  }
  return ranges;
}

}  // namespace fw::image
