#pragma once

// An image file read from disk, told apart by its content, checked and
// placed: what fwflash flashes and what the window refuses to load as raw
// bytes. Standard library only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/file_kind.h"
#include "image/image_chunks.h"
#include "image/placement.h"
#include "link/bytes.h"

namespace fw::image {

// The most of a HEX, S-record or ELF file that is read (bytes): more than
// any firmware for a 55,808-byte image comes to, even with debug data.
inline constexpr std::uint64_t kMaxRecordFile = std::uint64_t{256} << 20;

// An image file as placed: the one buffer the download reads, and what is
// said of it.
struct LoadedImage {
  Bytes buffer;  // at most window.end bytes; a shorter raw image counts as zeros past its end
  Format format = Format::Bin;
  std::optional<std::uint64_t> base;  // absent for a raw image, whose offsets are its addresses
  std::vector<AddressRange> not_written;
  // The lowest and highest address the file gives data for (nonzero bytes
  // of a raw image are not looked for, so absent there).
  std::optional<std::uint64_t> lowest;
  std::optional<std::uint64_t> highest;
};

// Why a file is not flashed.
struct LoadError {
  enum class Kind {
    Unreadable,   // missing, a directory, no permission, a read error
    NotImage,     // something else than firmware (compressed, a program, text)
    Unsound,      // a bad record, checksum or end, records that disagree, ...
    NothingSent,  // sound, but none of it lands in the blocks that are sent
    BlockZero     // an addressed file with data in block 0, which is never sent
  };
  Kind kind = Kind::Unsound;
  // The format it was read as; absent for Unreadable and NotImage.
  std::optional<Format> format;
  std::string where;  // "line 12", "segment 1 (.text)"; empty for the file as a whole
  std::string what;
  std::vector<std::string> more;  // further lines of explanation
  // The lowest address the file gives data for, where it was read that far.
  std::optional<std::uint64_t> lowest;
};

struct LoadResult {
  std::optional<LoadedImage> image;
  std::optional<LoadError> error;
};

// Reads the file at `path` in the format its content shows, or in `forced`,
// and places it with `base` as the address of image offset 0 (a raw image
// ignores it) into `window`, whose first_sent bytes are block 0. A raw image
// is read whole but only its first window.end bytes are kept: a mistaken
// multi-gigabyte argument is scanned for data past them, never pulled into
// memory. A HEX or S-record file is read as a stream and an ELF file by its
// headers and the bytes of its pieces that land, so that none costs more
// than the image and its checks. A file of which no nonzero byte lands in
// the bytes that are sent is an error too: flashing it would report success
// for nothing; so is one with data in block 0 (BlockZero).
LoadResult LoadImageFile(const std::filesystem::path& path, std::optional<Format> forced,
                         std::uint64_t base, SentWindow window);

// The --base that would place a file whose data starts at `lowest`: the
// 512-byte boundary at or one block below it, whichever is rounder (has
// more low zero bits), as a flash start is. Data at 0x08000000 gives
// 0x08000000; data at 0x08000200, linked past a block 0 kept free, gives
// 0x08000000 too.
std::uint64_t SuggestedBase(std::uint64_t lowest, std::size_t block);

// "55,807"
std::string Thousands(std::uint64_t n);

// Why a range is not written, as the note says it: "block 0 (image bytes
// 0 to 511), which is never sent", "past the image's end (image byte
// 55,807 is the last the download reads)".
std::string NotWrittenReason(AddressRange::Why why, SentWindow window);

}  // namespace fw::image
