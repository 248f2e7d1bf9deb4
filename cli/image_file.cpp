/*
 * Turns a firmware file into the one buffer the download reads, indexed from the start of the
 * target's flash, and words what will not be written. LoadImage opens the file, settles its format
 * from the caller's choice or the first bytes, and hands it to ReadRaw or ReadAddressed; both fill
 * the same LoadedImage, whose buffer is then hashed. Only ReadAddressed sets base, and ImageNotes
 * later relies on that to tell addresses from plain file offsets. Failures come back as a false or
 * empty result with the message in the caller's string.
 */
#include "cli/image_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <string_view>
#include <vector>

#include "download/download.h"
#include "image/elf_image.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace fw::cli {

namespace {

// Enough of the start of a file to tell its format.
constexpr qint64 kHeadBytes = 4096;
// The most of a HEX, S-record or ELF file that is read (bytes): more than
// any firmware for a 55,808-byte image comes to, even with debug data.
constexpr qint64 kMaxRecordFile = qint64{256} << 20;
// Ranges listed one by one before the rest are only counted.
constexpr int kRangesShown = 8;

// Shared by both readers, so raw and addressed files are judged by the same bounds: with 512-byte
// blocks and a 55,808-byte image, offsets 512 to 55,807 are sent.
constexpr image::SentWindow kWindow{static_cast<std::size_t>(kBlockSize), kImageSpan};

// Commas go in from the right, so earlier insertions do not shift later positions: 1234567 becomes
// 1234,567 and then 1,234,567. Stopping at 0 keeps 512 from turning into ,512.
QString Thousands(std::uint64_t n) {
  QString digits = QString::number(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(at, QLatin1Char(','));
  return digits;
}

// Opens `path` for reading, or says why it cannot be.
bool Open(QFile& file, QString* why) {
  const QFileInfo info(file.fileName());
  if (!info.exists()) {
    *why = QStringLiteral("no such file");
    return false;
  }
  // Opening a directory for reading succeeds on some systems and then
  // yields nothing; say what it is instead of flashing an empty image.
  if (info.isDir()) {
    *why = QStringLiteral("is a directory");
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *why = file.errorString();
    return false;
  }
  return true;
}

// The first kImageSpan bytes kept, the rest only searched for nonzero bytes.
bool ReadRaw(QFile& file, LoadedImage& image, QString* why) {
  // One range for the whole tail, from its first nonzero byte to its last; zeros between them are
  // counted in. Trailing zero padding alone leaves it unset.
  std::optional<image::AddressRange> past_end;
  std::uint64_t offset = 0;
  // Large reads: a mistaken multi-gigabyte file is scanned at disk speed (bytes).
  std::vector<char> chunk(std::size_t{1} << 20);
  const auto nonzero = [](char c) { return c != 0; };
  for (;;) {
    const qint64 got = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
    if (got < 0) {
      *why = file.errorString();
      return false;
    }
    if (got == 0)
      break;
    const auto end = chunk.begin() + got;
    // Splits the chunk: bytes before rest are kept, those from rest on are only searched. In a
    // 55,900-byte file read at once, 55,808 are kept and 92 searched; in a 100-byte file rest
    // reaches end and the search is empty.
    auto rest = chunk.begin();
    if (offset < kImageSpan) {
      rest += static_cast<std::ptrdiff_t>(
          std::min<std::uint64_t>(kImageSpan - offset, static_cast<std::uint64_t>(got)));
      image.buffer.insert(image.buffer.end(), chunk.begin(), rest);
    }
    const auto first = std::find_if(rest, end, nonzero);
    if (first != end) {
      // Searching backwards cannot fail, as first itself is nonzero. base() points one past the
      // byte found, hence the - 1: nonzero bytes at 60,000 and 60,010 give base() at 60,011 and
      // the range 60,000 to 60,010.
      const auto last = std::find_if(std::make_reverse_iterator(end),
                                     std::make_reverse_iterator(first), nonzero);
      const std::uint64_t at = offset + static_cast<std::uint64_t>(first - chunk.begin());
      const std::uint64_t to = offset + static_cast<std::uint64_t>(last.base() - chunk.begin()) - 1;
      // The first chunk with a nonzero byte fixes the start of the range; later ones only move its
      // end.
      if (!past_end)
        past_end = image::AddressRange{at, to, image::AddressRange::Why::PastEnd};
      past_end->last = to;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  image.not_written = image::RawNotWritten(image.buffer, past_end, kWindow);
  return true;
}

QString Where(const image::ReadError& error) {
  return error.where.empty() ? QString()
                             : QStringLiteral(", ") + QString::fromStdString(error.where);
}

}  // namespace

QString AddressText(std::uint64_t address) {
  return QString::fromStdString(image::AddressText(address));
}

namespace {

// A HEX, S-record or ELF file read whole, checked and placed at `base`; the
// message names the file, its format, where and what when it is not sound.
bool ReadAddressed(QFile& file, bool told_by_content, std::uint64_t base, LoadedImage& image,
                   QString* error) {
  const QString path = file.fileName();
  const QString title = QString::fromLatin1(image::FormatTitle(image.format));
  const auto problem = [&](const image::ReadError& e) {
    return QStringLiteral("image \"%1\" (%2)%3: %4")
        .arg(path, title, Where(e), QString::fromStdString(e.what));
  };
  // Checked before readAll, which would otherwise take the whole file into memory. Exactly
  // 268,435,456 bytes still passes.
  if (file.size() > kMaxRecordFile) {
    *error = problem(image::ReadError{
        "", Thousands(static_cast<std::uint64_t>(file.size())).toStdString() +
                " bytes is more than fwflash reads of a firmware file (" +
                Thousands(static_cast<std::uint64_t>(kMaxRecordFile)).toStdString() + " bytes)"});
    return false;
  }
  const QByteArray content = file.readAll();
  // readAll returns what it got, possibly nothing, without reporting failure, so only the file's
  // error state tells a failed read from an empty file.
  if (file.error() != QFileDevice::NoError) {
    *error = QStringLiteral("cannot read image \"%1\": %2").arg(path, file.errorString());
    return false;
  }
  // bytes and text are views into content, which must stay alive and unchanged while a reader uses
  // them.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.constData()),
                        static_cast<std::size_t>(content.size()));
  const std::string_view text(content.constData(), static_cast<std::size_t>(content.size()));
  // LoadImage has already taken Bin away, so the last branch means ELF; a new format without a
  // branch of its own would be parsed as ELF.
  const image::ReadResult read = image.format == image::Format::Hex    ? image::ReadIntelHex(text)
                                 : image.format == image::Format::Srec ? image::ReadSRecord(text)
                                                                       : image::ReadElf(bytes);
  if (read.error) {
    *error = problem(*read.error);
    // A raw image can begin like a text record by chance.
    if (told_by_content && image.format != image::Format::Elf)
      *error += QStringLiteral("\n  (%1 by its content; --format bin sends the file as it is)")
                    .arg(title);
    return false;
  }
  image::Placement placement = image::Place(read.chunks, base, kWindow);
  if (placement.error) {
    *error = problem(*placement.error);
    // Empty chunks carry no data, so their addresses do not count. With no data at all lowest
    // stays UINT64_MAX and the hint below is skipped. Data at 0x08000000 with a base of 0x08004000
    // does get the hint.
    std::uint64_t lowest = UINT64_MAX;
    for (const image::Chunk& chunk : read.chunks) {
      if (!chunk.data.empty())
        lowest = std::min(lowest, chunk.address);
    }
    if (lowest < base)
      *error += QStringLiteral(
                    "\n  the file's data starts at %1; --base is the address of the "
                    "image's first byte, the start of the target's flash")
                    .arg(AddressText(lowest));
    return false;
  }
  // Reached only when nothing failed, so a refused file leaves these fields as they were.
  image.buffer = std::move(placement.image);
  image.base = base;
  image.not_written = std::move(placement.not_written);
  image.lowest = placement.lowest;
  image.highest = placement.highest;
  return true;
}

}  // namespace

std::optional<LoadedImage> LoadImage(const QString& path, std::optional<image::Format> forced,
                                     std::uint64_t base, QString* error) {
  QFile file(path);
  QString why;
  if (!Open(file, &why)) {
    *error = QStringLiteral("cannot read image \"%1\": %2").arg(path, why);
    return std::nullopt;
  }
  // peek leaves the read position at 0, so the reader chosen below still sees the file from its
  // first byte.
  const QByteArray head = file.peek(kHeadBytes);
  LoadedImage image;
  image.format = forced.value_or(
      image::DetectFormat(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                    static_cast<std::size_t>(head.size()))));
  if (image.format == image::Format::Bin) {
    if (!ReadRaw(file, image, &why)) {
      *error = QStringLiteral("cannot read image \"%1\": %2").arg(path, why);
      return std::nullopt;
    }
  } else if (!ReadAddressed(file, !forced, base, image, error)) {
    // error is already set by ReadAddressed. Passing !forced lets it suggest --format bin only
    // when the format was detected, not asked for.
    return std::nullopt;
  }

  image.flash_sha256 = FlashSha256(image.buffer);
  return image;
}

// Cuts or zero-fills to kImageSpan before hashing, so a 200-byte image and the same one padded
// with zeros give the same digest. Block 0's bytes are included although they are not sent.
QString FlashSha256(const Bytes& buffer) {
  QByteArray placed(reinterpret_cast<const char*>(buffer.data()),
                    static_cast<qsizetype>(std::min(buffer.size(), kImageSpan)));
  placed.resize(static_cast<qsizetype>(kImageSpan), '\0');
  return QString::fromLatin1(QCryptographicHash::hash(placed, QCryptographicHash::Sha256).toHex());
}

QStringList ImageNotes(const LoadedImage& image, const QString& path, bool base_given) {
  QStringList messages;
  const QString name = QFileInfo(path).fileName();
  if (image.format == image::Format::Bin && base_given)
    messages << QStringLiteral(
                    "--base does not apply to %1, a raw image: its bytes go to their own "
                    "offsets")
                    .arg(name);
  if (image.not_written.empty())
    return messages;
  QStringList lines;
  lines << (image.base ? QStringLiteral("not written of %1 (%2, base %3):")
                             .arg(name, QString::fromLatin1(image::FormatTitle(image.format)),
                                  AddressText(*image.base))
                       : QStringLiteral("not written of %1 (raw binary, addresses are its "
                                        "offsets):")
                             .arg(name));
  // With 11 ranges, 8 are listed and the closing line counts 3 more; with 8 or fewer there is no
  // such line.
  const int shown = std::min<int>(kRangesShown, static_cast<int>(image.not_written.size()));
  for (int i = 0; i < shown; ++i) {
    const image::AddressRange& range = image.not_written[static_cast<std::size_t>(i)];
    // Whatever is not BeforeFirstSent is worded as past the end, so a further reason would need
    // its own text here.
    const QString why =
        range.why == image::AddressRange::Why::BeforeFirstSent
            ? QStringLiteral("block 0 (image bytes 0 to %1) is never sent").arg(kBlockSize - 1)
            : QStringLiteral("past image byte %1, the last the download reads")
                  .arg(Thousands(kImageSpan - 1));
    lines << QStringLiteral("  %1 to %2: %3")
                 .arg(AddressText(range.first), AddressText(range.last), why);
  }
  if (static_cast<std::size_t>(shown) < image.not_written.size())
    lines << QStringLiteral("  and %1 more ranges (--json lists them all)")
                 .arg(image.not_written.size() - static_cast<std::size_t>(shown));
  // The min keeps the start inside a buffer shorter than one block; the range is then empty and
  // all_of gives true.
  const bool nothing_sent =
      std::all_of(image.buffer.begin() + std::min<std::size_t>(kBlockSize, image.buffer.size()),
                  image.buffer.end(), [](std::uint8_t b) { return b == 0; });
  // Raw images have no base and skip this hint. For base 0x08000000 the addresses shown run from
  // 0x08000200 to 0x0800D9FF.
  if (nothing_sent && image.base && image.lowest)
    lines << QStringLiteral(
                 "  nothing of it lands in blocks %1 to %2 (%3 to %4);\n"
                 "  its data starts at %5: is --base the start of the target's flash?")
                 .arg(kFirstBlock)
                 .arg(kLastBlock)
                 .arg(AddressText(*image.base + kBlockSize),
                      AddressText(*image.base + kImageSpan - 1), AddressText(*image.lowest));
  // Joined into one message, so a caller that puts a prefix before each message prints it once for
  // the whole list.
  messages << lines.join(QLatin1Char('\n'));
  return messages;
}

QString FileSha256(const QString& path) {
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // addData needs an open device, so the order of the two tests matters. It reads to the end and
  // returns false if it cannot, so a partial digest is not returned. These are the bytes on disk,
  // unlike FlashSha256, which hashes them as placed.
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace fw::cli
