#pragma once

#include <QString>
#include <stdexcept>

#include "link/bytes.h"

namespace fw::platform {

// A file that could not be opened or read; what() is the whole text the
// operator sees: "Cannot open file "<full path>". <the system's reason>".
class FileOpenError : public std::runtime_error {
 public:
  FileOpenError(const QString& path, const QString& reason);
};

// The whole file, as many bytes as its size. Throws FileOpenError when it
// cannot be opened or read; the file is closed on every path.
Bytes ReadWholeFile(const QString& path);

}  // namespace fw::platform
