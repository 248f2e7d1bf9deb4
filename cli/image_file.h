#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "image/image_file.h"

namespace fw::cli {

// An image file as fwflash flashes it: the one buffer the download reads,
// and what --json and the note before the run say of it.
struct LoadedImage : image::LoadedImage {
  QString flash_sha256;  // of the kImageSpan bytes as placed, zeros past a short image
};

// Reads and places the file at `path` (image::LoadImageFile) into the
// bytes the download reads. Gives nothing and sets `error` when the file is
// not flashed: the message names the file, its format, the line or segment
// and what is wrong, its further lines indented.
std::optional<LoadedImage> LoadImage(const QString& path, std::optional<image::Format> forced,
                                     std::uint64_t base, QString* error);

// What is said once before the run about the parts of the file that are not
// written, and about a --base that a raw image does not use; empty when
// there is nothing to say. Each message without the program's name; its
// further lines are indented.
QStringList ImageNotes(const LoadedImage& image, const QString& path, bool base_given);

// "0x08000000"
QString AddressText(std::uint64_t address);

// The whole file's SHA-256, as sha256sum gives it; empty when unreadable.
QString FileSha256(const QString& path);

}  // namespace fw::cli
