#pragma once

// An image file as a station flashes it, with the hashes its records and
// its JSON lines name; over Qt Core, shared by fwflash, the station window
// and the records.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "image/image_file.h"

namespace fw::image {

// The one buffer the download reads, and what --json and the note before
// the run say of it.
struct FlashImage : LoadedImage {
  QString flash_sha256;  // of the kImageSpan bytes as placed, zeros past a short image
};

// Reads and places the file at `path` (LoadImageFile) into the bytes the
// download reads. Gives nothing and sets `error` when the file is not
// flashed: the message names the file, its format, the line or segment and
// what is wrong, its further lines indented.
std::optional<FlashImage> LoadFlashImage(const QString& path, std::optional<Format> forced,
                                         std::uint64_t base, QString* error);

// What is said once before the run about the parts of the file that are not
// written, and about a --base that a raw image does not use; empty when
// there is nothing to say. Each message without the program's name; its
// further lines are indented.
QStringList ImageNotes(const FlashImage& image, const QString& path, bool base_given);

// The SHA-256 of the kImageSpan bytes the download reads from `buffer`,
// zeros past a short one: flash_sha256.
QString FlashSha256(const Bytes& buffer);

// The whole file's SHA-256, as sha256sum gives it; empty when unreadable.
QString FileSha256(const QString& path);

// The digests of what a run sends of `image`: bytes 512 to 55,807 (blocks
// 1 to 108) as placed, zeros past the image's end. Block 0 is never sent,
// so these, unlike the whole span's flash_sha256, are what the board holds.
struct SentDigests {
  std::string crc32;   // 8 lowercase hex digits, as zlib's crc32() gives it
  std::string sha256;  // 64 lowercase hex digits
};
SentDigests DigestsOfSent(const Bytes& image);

}  // namespace fw::image
