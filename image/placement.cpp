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

}  // namespace

Placer::Placer(std::uint64_t base, SentWindow window, Namer namer, const void* context)
    : m_base(base), m_window(window), m_namer(namer), m_context(context) {
  m_placement.image.assign(window.end, 0);
  m_origin.assign(window.end, 0);
}

void Placer::Fail(ReadError error) {
  if (!m_placement.error)
    m_placement.error = std::move(error);
}

void Placer::Note(std::uint64_t first, std::uint64_t last, AddressRange::Why why) {
  std::map<std::uint64_t, std::uint64_t>& ranges =
      why == AddressRange::Why::BeforeFirstSent ? m_block0 : m_past_end;
  // Merged with every range it overlaps or touches.
  auto next = ranges.upper_bound(first);
  if (next != ranges.begin()) {
    const auto before = std::prev(next);
    if (before->second >= first || before->second + 1 == first) {
      first = before->first;
      last = std::max(last, before->second);
      ranges.erase(before);
    }
  }
  while (next != ranges.end() &&
         (next->first <= last || (last < kNoEnd && next->first == last + 1))) {
    last = std::max(last, next->second);
    next = ranges.erase(next);
  }
  const auto placed = ranges.emplace(first, last).first;
  if (ranges.size() <= kMaxRangesKept)
    return;
  // Into whichever neighbour lies nearer.
  const auto after = std::next(placed);
  const bool has_before = placed != ranges.begin();
  const bool has_after = after != ranges.end();
  const std::uint64_t gap_before = has_before ? first - std::prev(placed)->second : kNoEnd;
  const std::uint64_t gap_after = has_after ? after->first - last : kNoEnd;
  if (has_before && gap_before <= gap_after) {
    std::prev(placed)->second = last;
    ranges.erase(placed);
  } else if (has_after) {
    const std::uint64_t after_last = after->second;
    ranges.erase(after);
    placed->second = after_last;
  }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Placer::Begin(std::uint64_t address,
                                                                     std::uint64_t size,
                                                                     std::uint32_t origin) {
  if (size == 0)
    return std::nullopt;
  if (size - 1 > kNoEnd - address) {
    Fail(ReadError{m_namer(m_context, origin),
                   "data at " + AddressText(address) + " runs past the end of the address space"});
    return std::nullopt;
  }
  const std::uint64_t last = address + (size - 1);
  // Also for data below the base: the message then says where it starts.
  m_placement.lowest = std::min(m_placement.lowest.value_or(kNoEnd), address);
  m_placement.highest = std::max(m_placement.highest.value_or(0), last);
  if (address < m_base) {
    Fail(ReadError{m_namer(m_context, origin), "data at " + AddressText(address) + " to " +
                                                   AddressText(std::min(last, m_base - 1)) +
                                                   " lies below the base address " +
                                                   AddressText(m_base)});
    return std::nullopt;
  }

  // Image byte n is address base + n; the address space may end first.
  const std::uint64_t block0_last = SaturatingAdd(m_base, m_window.first_sent - 1);
  const bool window_fits = m_window.end - 1 <= kNoEnd - m_base;
  const std::uint64_t window_last = window_fits ? m_base + (m_window.end - 1) : kNoEnd;
  if (m_window.first_sent > 0 && address <= block0_last)
    Note(address, std::min(last, block0_last), AddressRange::Why::BeforeFirstSent);
  if (window_fits && window_last < kNoEnd && last > window_last)
    Note(std::max(address, window_last + 1), last, AddressRange::Why::PastEnd);
  if (address > window_last)
    return std::nullopt;
  return std::pair{address, std::min(last, window_last)};
}

bool Placer::Put(std::uint64_t first, const std::uint8_t* bytes, std::size_t count,
                 std::uint32_t origin) {
  const std::size_t at = static_cast<std::size_t>(first - m_base);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t& owner = m_origin[at + i];
    std::uint8_t& byte = m_placement.image[at + i];
    if (owner == 0) {
      owner = origin;
      byte = bytes[i];
    } else if (byte != bytes[i]) {
      const std::uint64_t address = first + i;
      Fail(ReadError{m_namer(m_context, origin),
                     "gives address " + AddressText(address) + " the byte " + Hex8(bytes[i]) +
                         ", but " + m_namer(m_context, owner) + " gives it " + Hex8(byte)});
      return false;
    }
  }
  return true;
}

Placement Placer::Finish() && {
  if (m_placement.error) {
    m_placement.not_written.clear();
    return std::move(m_placement);
  }
  for (const auto* ranges : {&m_block0, &m_past_end}) {
    for (const auto& [first, last] : *ranges)
      m_placement.not_written.push_back(AddressRange{
          first, last,
          ranges == &m_block0 ? AddressRange::Why::BeforeFirstSent : AddressRange::Why::PastEnd});
  }
  return std::move(m_placement);
}

Placement Place(const std::vector<Chunk>& chunks, std::uint64_t base, SentWindow window) {
  const auto name = [](const void* context, std::uint32_t id) {
    return static_cast<const std::vector<Chunk>*>(context)->at(id - 1).origin;
  };
  Placer placer(base, window, name, &chunks);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    if (!placer.Add(chunk.address, chunk.data.data(), chunk.data.size(),
                    static_cast<std::uint32_t>(i + 1)))
      break;
  }
  return std::move(placer).Finish();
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
