#include "platform/gui/file_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <new>
#include <stdexcept>

namespace fw::platform {

FileOpenError::FileOpenError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(path), reason)
                             .toStdString()) {}

Bytes ReadWholeFile(const QString& path) {
  const QString full = QFileInfo(path).absoluteFilePath();
  QFile file(full);
  // QFile refuses a folder with a reason of its own, so the operator never
  // sees a folder "loaded" as an empty image.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    throw FileOpenError(full, file.errorString());
  }
  const qint64 size = file.size();
  Bytes data;
  try {
    data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    // Far beyond any image, but the operator deserves words, not "bad_alloc".
    throw std::runtime_error(QStringLiteral("The file \"%1\" is too large to load (%2 bytes).")
                                 .arg(QDir::toNativeSeparators(full))
                                 .arg(size)
                                 .toStdString());
  }
  qint64 done = 0;
  // Read into a buffer of our own: a read that fails half-way must leave the
  // image the caller holds as it was.
  while (done < size) {
    const qint64 got = file.read(reinterpret_cast<char*>(data.data()) + done, size - done);
    if (got < 0)
      throw FileOpenError(full, file.errorString());
    // A file that shrank since its size was taken: the rest stays 0, the
    // length stays the size.
    if (got == 0)
      break;
    done += got;
  }
  return data;
}

}  // namespace fw::platform
