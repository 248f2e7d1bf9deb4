#pragma once

// What a file is, told by its first bytes: one of the firmware formats, or
// something else that must not go on the wire as if it were an image.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/image_chunks.h"

namespace fw::image {

// Enough of the start of a file to tell what it is (bytes).
inline constexpr std::size_t kHeadBytes = 4096;

struct FileKind {
  // Absent for a file that is no firmware image.
  std::optional<Format> format;
  // For a file that is no firmware image: what it is and what to do,
  // "a gzip file: unpack it first".
  std::string what;
};

// Tells, from `head` (the file's first kHeadBytes bytes, or all of a
// shorter file):
// - ELF by its magic;
// - Intel HEX and S-record by their first record, after a UTF-8 byte-order
//   mark and blank lines; a text file whose first line begins like a
//   record (':', or 'S' and a digit) too, so that its reader names what is
//   wrong;
// - no firmware image: compressed files and archives (gzip, xz, bzip2,
//   zstd, zip, ar), Windows programs (MZ), text in UTF-16 or UTF-32, and
//   any other text;
// - raw binary, everything else.
FileKind Identify(std::span<const std::uint8_t> head);

// Whether `bytes` could be a text file: printable ASCII, blanks and line
// endings, or UTF-8 (one cut short at the end is allowed, `bytes` may be a
// head), and Ctrl-Z or NUL only as padding at the end. A raw firmware image
// has bytes no text has within its first few.
bool LooksLikeText(std::span<const std::uint8_t> bytes);

// "an Intel HEX file", "an ELF file", "a raw binary image".
std::string FormatWithArticle(Format format);

}  // namespace fw::image
