/*
 * Reads a firmware file from disk and gives either one placed image or one LoadError.
 * LoadImageFile identifies the file by its head, rewinds the same stream and hands it to ReadRaw,
 * which keeps bytes at their own offsets, or to ReadAddressed, which feeds text records or ELF
 * pieces through a Placer at the given base. Both refuse a file that leaves the sent bytes all
 * zero, and the addressed path first refuses data in block 0. Several refusals also work out a
 * --base that would suit the data.
 */
#include "image/image_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>

#include "image/elf_image.h"
#include "image/intel_hex.h"
#include "image/record_text.h"
#include "image/srecord.h"

namespace fw::image {

namespace {

// The highest 64-bit address. Checks subtract from it rather than add to the base, because a sum
// could wrap round to a small address.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Leaves `image` empty and the error's `lowest` absent; callers that know the lowest address set
// it on the result afterwards.
LoadResult Fail(LoadError::Kind kind, std::optional<Format> format, std::string where,
                std::string what, std::vector<std::string> more = {}) {
  LoadResult result;
  result.error = LoadError{kind, format, std::move(where), std::move(what), std::move(more), {}};
  return result;
}

LoadResult Unreadable(std::string why) {
  return Fail(LoadError::Kind::Unreadable, std::nullopt, {}, std::move(why));
}

// The reason the system gives for the last failed open or read.
std::string SystemReason() {
  // Means something only if errno was set to 0 before the operation, as the callers do; otherwise
  // an older, unrelated error could be named. Zero here means that the library gave no reason.
  const int error = errno;
  return error != 0 ? std::generic_category().message(error) : "cannot be read";
}

// Bytes past the end of the buffer count as zero. For a 300-byte buffer asked about 512 onwards,
// `to` becomes 300 and the answer is true before an iterator past the end is formed.
bool AllZero(const Bytes& bytes, std::size_t from, std::size_t to) {
  to = std::min(to, bytes.size());
  return from >= to || std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(to),
                                   [](std::uint8_t b) { return b == 0; });
}

// first_sent doubles as the block size, since exactly block 0 lies before it: 55,808 / 512 is 109
// blocks, so the last is 108.
std::size_t LastBlock(SentWindow window) {
  return window.end / window.first_sent - 1;
}

// "blocks 1 to 108"
std::string SentBlocks(SentWindow window) {
  return "blocks 1 to " + std::to_string(LastBlock(window));
}

std::string RangeText(const AddressRange& range, SentWindow window) {
  return AddressText(range.first) + " to " + AddressText(range.last) + ": " +
         NotWrittenReason(range.why, window);
}

// The first window.end bytes kept, the rest only searched for nonzero bytes.
LoadResult ReadRaw(std::ifstream& file, SentWindow window) {
  LoadedImage image;
  std::optional<AddressRange> past_end;
  std::uint64_t offset = 0;
  // Large reads: a mistaken multi-gigabyte file is scanned at disk speed (bytes).
  std::vector<char> chunk(std::size_t{1} << 20);
  const auto nonzero = [](char c) { return c != 0; };
  for (;;) {
    errno = 0;
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the fail bit as well as eof, so gcount() tells
    // how much arrived and only bad() counts as an error.
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    if (file.bad())
      return Unreadable(SystemReason());
    if (got == 0)
      break;
    const auto end = chunk.begin() + static_cast<std::ptrdiff_t>(got);
    auto rest = chunk.begin();
    if (offset < window.end) {
      // Splits the chunk at the window's end: a 60,000-byte file gives 55,808 bytes to the buffer
      // and leaves 4,192 to search. In later chunks `rest` stays at the start, so everything is
      // searched.
      rest += static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(window.end - offset, got));
      image.buffer.insert(image.buffer.end(), chunk.begin(), rest);
    }
    const auto first = std::find_if(rest, end, nonzero);
    if (first != end) {
      // Searches backwards down to and including `first`, which is nonzero, so it always finds a
      // byte. base() points one past that byte, hence the - 1 below.
      const auto last =
          std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first), nonzero);
      const std::uint64_t at = offset + static_cast<std::uint64_t>(first - chunk.begin());
      const std::uint64_t to = offset + static_cast<std::uint64_t>(last.base() - chunk.begin()) - 1;
      // One range grows over all chunks, from the first nonzero byte past the window to the last;
      // zeros between them are covered too.
      if (!past_end)
        past_end = AddressRange{at, to, AddressRange::Why::PastEnd};
      past_end->last = to;
    }
    offset += got;
    if (file.eof())
      break;
  }
  // Comes before the zero check because a refused file lists these ranges in its message.
  image.not_written = RawNotWritten(image.buffer, past_end, window);
  if (AllZero(image.buffer, window.first_sent, window.end)) {
    std::vector<std::string> more;
    for (const AddressRange& range : image.not_written)
      more.push_back("its nonzero bytes at " + RangeText(range, window));
    // `offset` is now the length of the whole file. A file of exactly 512 bytes still counts as
    // all in block 0.
    const std::string what =
        offset == 0 ? "the file is empty"
        : offset <= window.first_sent
            ? "the file is " + Thousands(offset) + " bytes, all in block 0 (image bytes 0 to " +
                  Thousands(window.first_sent - 1) + "), which is never sent"
            : "its bytes " + Thousands(window.first_sent) + " to " + Thousands(window.end - 1) +
                  " (" + SentBlocks(window) + ") are all zero, and blank blocks are skipped";
    return Fail(LoadError::Kind::NothingSent, Format::Bin, {},
                "nothing of it would be flashed: " + what, std::move(more));
  }
  LoadResult result;
  result.image = std::move(image);
  return result;
}

// Where the file's data lies and the --base that would place it.
LoadResult NothingSent(const LoadedImage& image, std::uint64_t base, SentWindow window) {
  if (!image.lowest)
    return Fail(LoadError::Kind::NothingSent, image.format, {},
                "nothing of it would be flashed: it holds no data");
  // Has to come before `first` is computed, as that sum would wrap for such a base.
  if (base > kNoEnd - window.first_sent)
    return Fail(LoadError::Kind::NothingSent, image.format, {},
                "nothing of it would be flashed: with --base " + AddressText(base) + ", " +
                    SentBlocks(window) + " lie past the end of the 64-bit address space");
  const std::uint64_t first = base + window.first_sent;
  // Stops at the highest address when the base is so near the top that only part of the window
  // fits.
  const std::uint64_t last = window.end - 1 > kNoEnd - base ? kNoEnd : base + (window.end - 1);
  // Both ranges include their last address, so sharing a single address is already an overlap.
  // Only the outer bounds of the file's data are compared.
  const bool overlaps = *image.lowest <= last && *image.highest >= first;
  std::string what = "nothing of it would be flashed: ";
  what += overlaps
              ? "what it gives for " + SentBlocks(window) + " (" + AddressText(first) + " to " +
                    AddressText(last) + ") is all zero bytes, and blank blocks are skipped"
              : "none of its data lands in " + SentBlocks(window) + " (" + AddressText(first) +
                    " to " + AddressText(last) + " with --base " + AddressText(base) + ")";
  std::vector<std::string> more{"its data lies at " + AddressText(*image.lowest) + " to " +
                                AddressText(*image.highest)};
  // Offered only when the data misses the window: another base does not help data that is there
  // but zero. It is also left out when it equals the base already in use.
  const std::uint64_t suggested = SuggestedBase(*image.lowest, window.first_sent);
  if (!overlaps && suggested != base)
    more.push_back("--base " + AddressText(suggested) +
                   " would place it: --base is the target address of image byte 0, the start "
                   "of the target's flash");
  LoadResult result =
      Fail(LoadError::Kind::NothingSent, image.format, {}, std::move(what), std::move(more));
  result.error->lowest = image.lowest;
  return result;
}

// A firmware whose data starts in block 0 (its vector table, as a rule)
// would lose it: the download never sends block 0, and the board would not
// start. A raw image is exempt: its first 512 bytes are known not to be
// sent, as the download has always had it.
std::optional<LoadResult> InBlockZero(const Placement& placement, Format format, std::uint64_t base,
                                      SentWindow window) {
  // Joins the block 0 ranges into one, from the lowest start to the highest end, so that the
  // message names a single span. Ranges past the image's end are no reason to refuse the file
  // here.
  std::optional<AddressRange> in_block0;
  for (const AddressRange& range : placement.not_written) {
    if (range.why != AddressRange::Why::BeforeFirstSent)
      continue;
    if (!in_block0)
      in_block0 = range;
    in_block0->first = std::min(in_block0->first, range.first);
    in_block0->last = std::max(in_block0->last, range.last);
  }
  // With no block 1 left in the address space, nothing is sent at all,
  // which NothingSent() says.
  if (!in_block0 || base > kNoEnd - window.first_sent)
    return std::nullopt;
  const std::uint64_t first_sent = base + window.first_sent;
  std::vector<std::string> more{
      "the firmware must be linked to start at " + AddressText(first_sent) +
      " or above (the base " + AddressText(base) + " plus " + Thousands(window.first_sent) +
      " bytes): set its FLASH ORIGIN there, or keep block 0 free in its linker script"};
  // Data at 0x08000200 read with --base 0x08000200 falls in block 0; the suggestion, 0x08000000,
  // moves it to block 1. Data that starts at a base of 0x08000000 gets the same value back, and
  // then only relinking is advised.
  const std::uint64_t suggested = SuggestedBase(*placement.lowest, window.first_sent);
  if (suggested != base)
    more.push_back("if the target's flash starts at " + AddressText(suggested) + ", --base " +
                   AddressText(suggested) + " places it");
  LoadResult result =
      Fail(LoadError::Kind::BlockZero, format, {},
           "data at " + AddressText(in_block0->first) + " to " + AddressText(in_block0->last) +
               " would land in " + NotWrittenReason(in_block0->why, window) +
               ": the board would not get it",
           std::move(more));
  result.error->lowest = placement.lowest;
  return result;
}

// The origins a Placer names: a text file's lines, an ELF file's pieces.
std::string LineName(const void* /*context*/, std::uint32_t line) {
  return "line " + std::to_string(line);
}

// Ids start at 1, as ReadAddressed hands them out, so piece 1 is element 0. The context is the
// vector itself, which must outlive the Placer.
std::string PieceName(const void* context, std::uint32_t id) {
  return static_cast<const std::vector<elf::Piece>*>(context)->at(id - 1).origin;
}

// A text reader's data straight into the placement.
class PlacingSink : public detail::DataSink {
 public:
  explicit PlacingSink(Placer& placer) : m_placer(placer) {}
  bool Add(std::uint64_t address, const std::uint8_t* data, std::size_t size, int line) override {
    return m_placer.Add(address, data, size, static_cast<std::uint32_t>(line));
  }

 private:
  Placer& m_placer;
};

// A HEX, S-record or ELF file read as a stream, checked and placed at
// `base`: what it costs is the image and its checks, not the file's size.
LoadResult ReadAddressed(std::ifstream& file, const std::filesystem::path& path, std::uint64_t size,
                         Format format, bool told_by_content, std::uint64_t base,
                         SentWindow window) {
  // Checked before any content is parsed. LoadImageFile passes one more than the limit for
  // anything but a regular file, so a pipe or device is refused here as well.
  if (size > kMaxRecordFile)
    return Fail(LoadError::Kind::Unsound, format, {},
                Thousands(size) + " bytes is more than fwflash reads of a firmware file (" +
                    Thousands(kMaxRecordFile) + " bytes)");
  std::optional<Placement> placed;
  if (format == Format::Elf) {
    const auto read = [&file](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
      // An earlier short read leaves the fail bit set, and seeking and reading would then do
      // nothing. Clearing it lets each request stand alone; one that gets fewer than `count` bytes
      // returns false.
      file.clear();
      file.seekg(static_cast<std::streamoff>(offset));
      file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
      return static_cast<std::size_t>(file.gcount()) == count;
    };
    // Must stay alive until Finish() below: the placer holds a pointer to its vector for naming
    // pieces, and the callbacks read offsets from its elements.
    const elf::Pieces pieces = ReadElfPieces(path, size, read);
    if (pieces.error)
      return Fail(LoadError::Kind::Unsound, format, pieces.error->where, pieces.error->what);
    Placer placer(base, window, PieceName, &pieces.pieces);
    for (std::size_t i = 0; i < pieces.pieces.size(); ++i) {
      const elf::Piece& piece = pieces.pieces[i];
      // The callback's `at` counts from the start of the piece, so the piece's own file offset is
      // added to reach the bytes.
      if (!placer.Add(piece.address, piece.size, static_cast<std::uint32_t>(i + 1),
                      [&](std::uint64_t at, std::size_t count, std::uint8_t* out) {
                        return read(piece.offset + at, count, out);
                      }))
        break;
    }
    placed = std::move(placer).Finish();
  } else {
    Placer placer(base, window, LineName, nullptr);
    PlacingSink sink(placer);
    std::optional<ReadError> error;
    detail::StreamedText streamed;
    // Generic because the two readers are different types. The line callback refers to the one
    // `reader`, so what it gathers from line to line is still there for Finish().
    const auto stream = [&](auto reader) {
      streamed = detail::StreamLines(
          file, [&reader](int line, std::string_view record) { return reader.Line(line, record); });
      // A placer that has refused data carries its own error, reported from the placement further
      // down. The reader's check of the ending is skipped then, as its complaint would be reported
      // instead.
      if (!placer.Failed())
        error = reader.Finish(streamed.last_line, streamed.ends_with_line_end);
    };
    errno = 0;
    if (format == Format::Hex)
      stream(IntelHexReader(sink));
    else
      stream(SRecordReader(sink));
    // Comes before the reader's error: a stream broken off by a disk error can also look like a
    // file without its end record, and the read failure is the real cause.
    if (streamed.read_failed)
      return Unreadable(SystemReason());
    if (error) {
      std::vector<std::string> more;
      // A raw image can begin like a record by chance; a text file that is
      // not sound is no raw image, and sending its text would flash nothing.
      if (told_by_content && !streamed.head_is_text)
        more.push_back("(" + std::string(FormatTitle(format)) +
                       " by its first line, but it holds bytes no text file has; --format bin "
                       "sends the file as it is)");
      return Fail(LoadError::Kind::Unsound, format, error->where, error->what, std::move(more));
    }
    placed = std::move(placer).Finish();
  }
  Placement& placement = *placed;
  if (placement.error) {
    std::vector<std::string> more;
    // Only data that starts below the base gets this hint. For data from address 0 read with
    // --base 0x08000000 it suggests 0x00000000.
    if (placement.lowest && *placement.lowest < base)
      more.push_back("the file's data starts at " + AddressText(*placement.lowest) + "; --base " +
                     AddressText(SuggestedBase(*placement.lowest, window.first_sent)) +
                     " would place it: --base is the target address of image byte 0, the "
                     "start of the target's flash");
    LoadResult result = Fail(LoadError::Kind::Unsound, format, placement.error->where,
                             placement.error->what, std::move(more));
    result.error->lowest = placement.lowest;
    return result;
  }
  // Comes before the zero check, so a file whose data lies only in block 0 is told about block 0
  // and not merely that nothing would be flashed.
  if (std::optional<LoadResult> refused = InBlockZero(placement, format, base, window))
    return std::move(*refused);
  LoadedImage image;
  image.format = format;
  image.buffer = std::move(placement.image);
  image.base = base;
  image.not_written = std::move(placement.not_written);
  image.lowest = placement.lowest;
  image.highest = placement.highest;
  // The image is filled in first because NothingSent() takes the format and the address bounds
  // from it.
  if (AllZero(image.buffer, window.first_sent, window.end))
    return NothingSent(image, base, window);
  LoadResult result;
  result.image = std::move(image);
  return result;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Shows four bytes at most, as many as the ELF magic it is set against in the message; a shorter
  // file shows what it has.
  for (const std::uint8_t b : bytes.first(std::min<std::size_t>(bytes.size(), 4))) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += text.empty() ? "" : " ";
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma does not shift the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567. Up to three digits stay as they are.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  return digits;
}

std::string NotWrittenReason(AddressRange::Why why, SentWindow window) {
  if (why == AddressRange::Why::BeforeFirstSent)
    return "block 0 (image bytes 0 to " + Thousands(window.first_sent - 1) +
           "), which is never sent";
  return "past the image's end (image byte " + Thousands(window.end - 1) +
         " is the last the download reads)";
}

std::uint64_t SuggestedBase(std::uint64_t lowest, std::size_t block) {
  // Rounds down to a block boundary: 0x08000234 becomes 0x08000200 with 512-byte blocks.
  const std::uint64_t at = lowest - lowest % block;
  // Here `at` is 0, and going one block lower would wrap to the top of the address space.
  if (at < block)
    return at;
  const std::uint64_t below = at - block;
  // 0x08000200 has 9 low zero bits and 0x08000000 has 27, so the lower one wins; 0x08000400 has 10
  // against 9 for 0x08000200 and stays. Zero counts as 64 zero bits, so data at 0x200 gives base
  // 0.
  return std::countr_zero(below) > std::countr_zero(at) ? below : at;
}

LoadResult LoadImageFile(const std::filesystem::path& path, std::optional<Format> forced,
                         std::uint64_t base, SentWindow window) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return Unreadable("no such file");
  // Opening a directory for reading succeeds on some systems and then
  // yields nothing; say what it is instead of flashing an empty image.
  if (std::filesystem::is_directory(status))
    return Unreadable("is a directory");
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return Unreadable(SystemReason());
  // Only a regular file has a size to trust; anything else gets a value over the limit, which
  // stops the addressed formats but not a raw image. If file_size fails it returns the largest
  // value, with the same effect.
  const std::uint64_t size = std::filesystem::is_regular_file(status)
                                 ? std::filesystem::file_size(path, ec)
                                 : kMaxRecordFile + 1;
  Bytes head(kHeadBytes);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (file.bad())
    return Unreadable(SystemReason());
  head.resize(static_cast<std::size_t>(file.gcount()));
  // A file shorter than the head leaves eof and fail set; without clearing them the rewind and the
  // reads after it would fail.
  file.clear();
  file.seekg(0);

  const FileKind kind = Identify(head);
  // A forced ELF is held against the content before its reader runs, so the message can say what
  // the file is instead: empty, another format, or the description in `kind.what`.
  if (forced == Format::Elf && kind.format != Format::Elf)
    return Fail(LoadError::Kind::Unsound, Format::Elf, {},
                "not an ELF file: " +
                    (head.empty()  ? std::string("it is empty")
                     : kind.format ? "it is " + FormatWithArticle(*kind.format) +
                                         (*kind.format == Format::Bin
                                              ? ", beginning " + HexBytes(head) +
                                                    " and not with the ELF magic 7F 45 4C 46"
                                              : " by its content; leave --format elf out")
                                   : "it is " + kind.what));
  if (!forced && !kind.format)
    return Fail(LoadError::Kind::NotImage, std::nullopt, {}, kind.what);
  const Format format = forced.value_or(*kind.format);
  if (format == Format::Bin)
    return ReadRaw(file, window);
  // `!forced` tells the reader that the format came from the content; only then may a failure
  // suggest --format bin.
  return ReadAddressed(file, path, size, format, !forced, base, window);
}

}  // namespace fw::image
