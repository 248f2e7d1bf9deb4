/*
 * Turns a loaded image file into what a station flashes and reports. LoadFlashImage runs the
 * Qt-free loader with the download's fixed window, flattens a failure into one message, and on
 * success adds the hash of the whole span; ImageNotes then words the ranges the loader left out.
 * FlashSha256 and DigestsOfSent work on bytes as placed, with zeros filled in, so a short image
 * and its zero-padded twin hash alike, while FileSha256 hashes the file on disk.
 */
#include "image/flash_image.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "download/download.h"
#include "link/crc32.h"

namespace fw::image {

namespace {

// Ranges listed one by one before the rest are only counted.
constexpr int kRangesShown = 8;

constexpr SentWindow kWindow{static_cast<std::size_t>(kBlockSize), kImageSpan};

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

QString ErrorText(const LoadError& error, const QString& path) {
  using Kind = LoadError::Kind;
  QString text;
  if (error.kind == Kind::Unreadable)
    return QStringLiteral("cannot read image \"%1\": %2").arg(path, Text(error.what));
  if (error.kind == Kind::NotImage) {
    // Path and reason go in through one arg() call: in chained calls a "%2" inside the path would
    // itself be replaced by the reason.
    text = QStringLiteral("image \"%1\" is not a firmware image: %2").arg(path, Text(error.what));
  } else {
    text = QStringLiteral("image \"%1\"").arg(path);
    if (error.format)
      text += QStringLiteral(" (%1)").arg(QString::fromLatin1(FormatTitle(*error.format)));
    if (!error.where.empty())
      text += QStringLiteral(", ") + Text(error.where);
    text += QStringLiteral(": ") + Text(error.what);
  }
  for (const std::string& line : error.more) text += QStringLiteral("\n  ") + Text(line);
  return text;
}

QString Address(std::uint64_t address) {
  return Text(AddressText(address));
}

}  // namespace

std::optional<FlashImage> LoadFlashImage(const QString& path, std::optional<Format> forced,
                                         std::uint64_t base, QString* error) {
  // The path goes over as UTF-16, so names outside ASCII do not depend on the system's narrow
  // encoding.
  LoadResult loaded =
      LoadImageFile(std::filesystem::path(path.toStdU16String()), forced, base, kWindow);
  if (loaded.error) {
    *error = ErrorText(*loaded.error, path);
    return std::nullopt;
  }
  FlashImage image;
  // Assigns only the base part, moving the buffer instead of copying it. The hash reads
  // image.buffer, so it has to come after this.
  static_cast<LoadedImage&>(image) = std::move(*loaded.image);
  image.flash_sha256 = FlashSha256(image.buffer);
  return image;
}

QString FlashSha256(const Bytes& buffer) {
  QByteArray placed(reinterpret_cast<const char*>(buffer.data()),
                    static_cast<qsizetype>(std::min(buffer.size(), kImageSpan)));
  // Grows a short image to the full span with zeros; a longer buffer was already cut to the span
  // above.
  placed.resize(static_cast<qsizetype>(kImageSpan), '\0');
  return QString::fromLatin1(QCryptographicHash::hash(placed, QCryptographicHash::Sha256).toHex());
}

SentDigests DigestsOfSent(const Bytes& image) {
  // Starts as 108 blocks of zeros, 55,296 bytes. A 1,000-byte image then overwrites the first 488
  // with its bytes 512 to 999; one that ends within block 0 overwrites nothing.
  QByteArray sent(static_cast<qsizetype>(kImageSpan - kBlockSize), '\0');
  if (image.size() > static_cast<std::size_t>(kBlockSize)) {
    const std::size_t end = std::min(image.size(), kImageSpan);
    std::copy(image.begin() + kBlockSize, image.begin() + static_cast<std::ptrdiff_t>(end),
              sent.begin());
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(sent.constData());
  std::array<char, 16> crc{};
  std::snprintf(crc.data(), crc.size(), "%08x",
                static_cast<unsigned>(Crc32(data, static_cast<std::size_t>(sent.size()))));
  return {crc.data(),
          QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex().toStdString()};
}

QStringList ImageNotes(const FlashImage& image, const QString& path, bool base_given) {
  QStringList messages;
  const QString name = QFileInfo(path).fileName();
  if (image.format == Format::Bin && base_given)
    messages << QStringLiteral(
                    "--base does not apply to %1, a raw image: its bytes go to their own "
                    "offsets")
                    .arg(name);
  if (image.not_written.empty())
    return messages;
  QStringList lines;
  lines << (image.base ? QStringLiteral("part of %1 (%2, base %3) is not written:")
                             .arg(name, QString::fromLatin1(FormatTitle(image.format)),
                                  Address(*image.base))
                       : QStringLiteral("part of %1 (raw binary, addresses are its offsets) is "
                                        "not written:")
                             .arg(name));
  // With ten ranges, eight are listed and the last line says "and 2 more ranges".
  const int shown = std::min<int>(kRangesShown, static_cast<int>(image.not_written.size()));
  for (int i = 0; i < shown; ++i) {
    const AddressRange& range = image.not_written[static_cast<std::size_t>(i)];
    lines << QStringLiteral("  %1 to %2: %3")
                 .arg(Address(range.first), Address(range.last),
                      Text(NotWrittenReason(range.why, kWindow)));
  }
  if (static_cast<std::size_t>(shown) < image.not_written.size())
    lines << QStringLiteral("  and %1 more ranges (--json lists them all)")
                 .arg(image.not_written.size() - static_cast<std::size_t>(shown));
  messages << lines.join(QLatin1Char('\n'));
  return messages;
}

QString FileSha256(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // A read that fails partway also gives the empty string, so the hash of part of a file is not
  // returned as the whole file's.
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace fw::image
