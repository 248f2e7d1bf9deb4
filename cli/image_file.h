#pragma once

#include <QString>
#include <cstddef>
#include <optional>

#include "link/bytes.h"

namespace fw::cli {

// Reads at most `limit` bytes from the start of the file at `path`. Bytes
// past `limit` are never looked at: the download does not use them, and a
// mistaken multi-gigabyte argument must not be pulled into memory. Gives
// nothing and sets `error` ("no such file", "is a directory", ...) when
// the file cannot be read.
std::optional<Bytes> ReadImage(const QString& path, std::size_t limit, QString* error);

// The whole file's SHA-256, as sha256sum gives it; empty when unreadable.
QString FileSha256(const QString& path);

}  // namespace fw::cli
