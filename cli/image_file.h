#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_chunks.h"
#include "image/placement.h"
#include "link/bytes.h"

namespace fw::cli {

// An image file as fwflash flashes it: the one buffer the download reads,
// and what --json and the note before the run say of it.
struct LoadedImage {
  Bytes buffer;  // at most kImageSpan bytes; a shorter raw image counts as zeros past its end
  image::Format format = image::Format::Bin;
  std::optional<std::uint64_t> base;  // absent for a raw image, whose offsets are its addresses
  std::vector<image::AddressRange> not_written;
  // The lowest and highest address the file gives data for (nonzero bytes
  // of a raw image are not looked for, so absent there).
  std::optional<std::uint64_t> lowest;
  std::optional<std::uint64_t> highest;
  QString flash_sha256;  // of the kImageSpan bytes as placed, zeros past a short image
};

// Reads the file at `path` in the format its content shows, or in `forced`,
// and places it with `base` as the address of image offset 0 (a raw image
// ignores it). A raw image is read whole but only its first kImageSpan bytes
// are kept: a mistaken multi-gigabyte argument is scanned for data past them,
// never pulled into memory. Gives nothing and sets `error` when the file
// cannot be read or is not a sound image: the message names the format, the
// line or segment and what is wrong.
std::optional<LoadedImage> LoadImage(const QString& path, std::optional<image::Format> forced,
                                     std::uint64_t base, QString* error);

// What is said once before the run about the parts of the file that are not
// written, and about a --base that a raw image does not use; empty when
// there is nothing to say. Each message without the program's name; its
// further lines are indented.
QStringList ImageNotes(const LoadedImage& image, const QString& path, bool base_given);

// "0x08000000"
QString AddressText(std::uint64_t address);

// The SHA-256 of the kImageSpan bytes the download reads from `buffer`,
// zeros past a short one: flash_sha256.
QString FlashSha256(const Bytes& buffer);

// The whole file's SHA-256, as sha256sum gives it; empty when unreadable.
QString FileSha256(const QString& path);

}  // namespace fw::cli
