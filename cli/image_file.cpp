#include "cli/image_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace fw::cli {

std::optional<Bytes> ReadImage(const QString& path, std::size_t limit, QString* error) {
  const QFileInfo info(path);
  if (!info.exists()) {
    *error = QStringLiteral("no such file");
    return std::nullopt;
  }
  // Opening a directory for reading succeeds on some systems and then
  // yields nothing; say what it is instead of flashing an empty image.
  if (info.isDir()) {
    *error = QStringLiteral("is a directory");
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = file.errorString();
    return std::nullopt;
  }
  Bytes image;
  image.reserve(limit);
  char chunk[4096];
  while (image.size() < limit) {
    const qint64 want = static_cast<qint64>(std::min(sizeof chunk, limit - image.size()));
    const qint64 got = file.read(chunk, want);
    if (got < 0) {
      *error = file.errorString();
      return std::nullopt;
    }
    if (got == 0)
      break;
    image.insert(image.end(), chunk, chunk + got);
  }
  return image;
}

QString FileSha256(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace fw::cli
