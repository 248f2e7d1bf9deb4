/*
 * Builds the report as a list of lines and joins them once at the end. One pass over the blocks
 * counts the data blocks and keeps their runs in a list of their own, because the totals are
 * printed above the runs. The digests worked out after that serve twice: in their own line and in
 * the boot text each board would be held to.
 */
#include "cli/dry_run.h"

#include <QStringList>
#include <algorithm>

#include "download/download.h"
#include "image/image_file.h"
#include "link/boot_line.h"
#include "station/boot_check.h"
#include "station/run_report.h"

namespace fw::cli {

namespace {

QString Address(std::uint64_t address) {
  return QString::fromStdString(image::AddressText(address));
}

QString Number(std::uint64_t n) {
  return QString::fromStdString(image::Thousands(n));
}

}  // namespace

QString DryRunText(const FlashOptions& options, const image::FlashImage& image) {
  QStringList lines;
  lines << QStringLiteral("dry run: no port is opened and nothing is sent");
  // One arg() call takes all four values and fills them in a single pass, so a file name that
  // itself holds "%1" stays as it is.
  lines << QStringLiteral("image: %1 (%2%3), flash_sha256 %4")
               .arg(options.image, QString::fromLatin1(image::FormatTitle(image.format)),
                    image.base ? QStringLiteral(", base ") + Address(*image.base)
                               : QStringLiteral(", addresses are its offsets"),
                    image.flash_sha256);
  QStringList runs;
  int data = 0;
  // Each turn that meets data takes the whole run: with data in blocks 3, 4, 5 and 9, block 3
  // extends `last` to 5 and adds 3 to `data`, the scan goes on at 6, and 9 becomes a run of one.
  for (int block = kFirstBlock; block <= kLastBlock; ++block) {
    if (!BlockHasData(image.buffer, block))
      continue;
    // The bound is tested first, so no block past kLastBlock is looked at.
    int last = block;
    while (last < kLastBlock && BlockHasData(image.buffer, last + 1)) ++last;
    data += last - block + 1;
    const std::uint64_t first_byte = static_cast<std::uint64_t>(block) * kBlockSize;
    // Inclusive: the byte just before the block after the run.
    const std::uint64_t last_byte = static_cast<std::uint64_t>(last + 1) * kBlockSize - 1;
    QString run = last == block ? QStringLiteral("  block %1").arg(block)
                                : QStringLiteral("  blocks %1 to %2").arg(block).arg(last);
    run += QStringLiteral(": image bytes %1 to %2").arg(Number(first_byte), Number(last_byte));
    if (image.base)
      run += QStringLiteral(" (%1 to %2)")
                 .arg(Address(*image.base + first_byte), Address(*image.base + last_byte));
    runs << run;
    // The loop's own ++ then steps to the block after the run; without this line blocks 4 and 5 of
    // a run from 3 to 5 would be listed and counted again.
    block = last;
  }
  // Blank blocks are what is left of the range: of blocks 1 to 108 with 4 holding data, 104 are
  // skipped.
  lines << QStringLiteral(
               "would write %1 (%2 bytes) of blocks %3 to %4 and skip %5; block 0 is "
               "never sent")
               .arg(station::Blocks(data, "data block"),
                    Number(std::uint64_t{1} * data * kBlockSize))
               .arg(kFirstBlock)
               .arg(kLastBlock)
               .arg(station::Blocks(kLastBlock - kFirstBlock + 1 - data, "blank block"));
  lines << runs;
  const station::SentDigests sent = station::DigestsOfSent(image.buffer);
  lines << QStringLiteral("the bytes sent: image_crc32 %1, sent_sha256 %2")
               .arg(QString::fromStdString(sent.crc32), QString::fromStdString(sent.sha256));
  if (const std::optional<station::BootCheck>& boot = options.boot) {
    // {serial} is each board's own: it stays as it is written here.
    const BootValues values{"{serial}", sent.crc32, sent.sha256};
    // The timeout is held in thousandths of a second, so 2500 is shown as 2.5.
    lines << QStringLiteral(
                 "then would wait up to %1 s after CmdClose2 for the firmware's line holding "
                 "\"%2\" at %3 baud")
                 .arg(static_cast<double>(boot->timeout.count()) / 1000.0)
                 .arg(QString::fromStdString(ExpandBootText(boot->expect, values)))
                 .arg(boot->baud.value_or(options.baud));
  }
  // The device is named only when it differs from the port's name; a port without one is still
  // listed, and says so.
  for (const PortTarget& port : options.ports)
    lines << QStringLiteral("port %1%2: %3 baud, 8N1, step sleep %4 ms%5")
                 .arg(port.name, port.device && *port.device != port.name
                                     ? QStringLiteral(" (%1)").arg(*port.device)
                                 : port.device ? QString()
                                               : QStringLiteral(" (no device mapped)"))
                 .arg(options.baud)
                 .arg(options.step_sleep.count())
                 .arg(options.loop ? QStringLiteral(", looping over boards") : QString());
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace fw::cli
