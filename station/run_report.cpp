#include "station/run_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSysInfo>
#include <array>
#include <cmath>
#include <cstdio>

#include "link/frame.h"
#include "station/exit_codes.h"

namespace fw::station {

namespace {

// Only the low byte is shown, so the text is four characters and fits the buffer with its
// terminator: 1 gives "0x01", 0x1FF gives "0xFF".
std::string Hex2(unsigned value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%02X", value & 0xFFu);
  return text.data();
}

// Block and piece are named only for the commands that work on them. For the others the numbers in
// the result are left out and the command's name stands alone.
std::string WhatFailed(const DownloadResult& r) {
  const std::string name = CommandName(r.command);
  const std::string block = std::to_string(r.block);
  switch (r.command) {
    case Command::Block:
      return name + " for block " + block;
    case Command::Piece:
      return name + " " + std::to_string(r.piece) + " of block " + block;
    case Command::Check:
      return name + " of block " + block;
    default:
      return name;
  }
}

std::string HowItFailed(const DownloadResult& r) {
  // The CRC flags come before the outcome: a command can be accepted on the wire and still fail on
  // the block CRC it reports, and the outcome alone would then read "accepted".
  if (r.crc_missing)
    return "answered without a CRC (the answer is too short to hold one)";
  if (r.crc_mismatch)
    return "answered with another block CRC (expected " + r.crc_expected + ", reported " +
           r.crc_reported + ", low byte first)";
  switch (r.result.outcome) {
    case Outcome::Refused:
      return "refused (status " + Hex2(r.result.value) + ")";
    case Outcome::Timeout:
      return "unanswered (no whole answer within " + std::to_string(kAnswerTimeout.count()) +
             " ms)";
    case Outcome::BadCrc:
      return "answered with a bad frame CRC";
    case Outcome::Busy:
      return "not sent: another command was in progress";
    // Leaves the switch for the return below. With no default label, a compiler can warn when an
    // outcome is added and not handled here.
    case Outcome::Accepted:
      break;
  }
  return "accepted";
}

}  // namespace

QJsonValue BootJson(const std::optional<BootOutcome>& boot) {
  if (!boot)
    return QJsonValue(QJsonValue::Null);
  const auto optional_text = [](const std::optional<std::string>& t) {
    return t ? QJsonValue(QString::fromStdString(ShownText(*t, kBootTextKept)))
             : QJsonValue(QJsonValue::Null);
  };
  QJsonObject o;
  o.insert(QStringLiteral("expected"), QString::fromStdString(boot->expected));
  o.insert(QStringLiteral("end"), QString::fromLatin1(BootEndName(boot->end)));
  o.insert(QStringLiteral("text"), optional_text(boot->line));
  o.insert(QStringLiteral("seconds"), boot->seconds
                                          ? QJsonValue(std::round(*boot->seconds * 1000.0) / 1000.0)
                                          : QJsonValue(QJsonValue::Null));
  o.insert(QStringLiteral("baud"), boot->baud);
  o.insert(QStringLiteral("bytes"), static_cast<qint64>(boot->bytes));
  return o;
}

std::string DescribeFailure(const DownloadResult& result) {
  return WhatFailed(result) + " " + HowItFailed(result);
}

std::string DescribeCause(const DownloadResult& result) {
  return HowItFailed(result);
}

int CombinedExitCode(const std::vector<int>& codes) {
  static constexpr int kBySeverity[] = {kExitPort, kExitFailed, kExitBootFailed, kExitOpenRefused,
                                        kExitStopped};
  for (const int serious : kBySeverity) {
    for (const int code : codes) {
      if (code == serious)
        return serious;
    }
  }
  for (const int code : codes) {
    if (code != kExitDone)
      return code;
  }
  return kExitDone;
}

int ExitCodeFor(DownloadExit exit) {
  switch (exit) {
    case DownloadExit::Done:
      return kExitDone;
    case DownloadExit::OpenRefused:
      return kExitOpenRefused;
    case DownloadExit::StoppedInWakeUp:
    case DownloadExit::Stopped:
      return kExitStopped;
    case DownloadExit::Failed:
      return kExitFailed;
  }
  // Reached only by a value outside the enumeration, which counts as a failure rather than as
  // done.
  return kExitFailed;
}

const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::Done:
      return "done";
    case RunResult::Failed:
      return "failed";
    case RunResult::BootFailed:
      return "boot-failed";
    case RunResult::OpenRefused:
      return "open-refused";
    case RunResult::Stopped:
      return "stopped";
    case RunResult::PortError:
      break;
  }
  return "port-error";
}

RunSummary SummarizeRun(const RunFacts& f) {
  RunSummary summary;
  summary.run_id = f.run_id;
  summary.started_at = f.answered_at.empty() ? f.started_at : f.answered_at;
  summary.ended_at = f.ended_at;
  summary.port = f.port;
  summary.device = f.device;
  summary.blocks_written = f.blocks_written;
  summary.blocks_blank = f.blocks_blank;
  summary.wire = f.wire;
  summary.seconds = f.seconds;
  summary.step_sleep = f.step_sleep;
  summary.sent = f.sent;
  summary.boot = f.boot;
  QString message;
  if (f.port_error || !f.result) {
    summary.result = RunResult::PortError;
    summary.exit_code = kExitPort;
    summary.reason = f.port_error.value_or("the port failed");
    summary.message = "port error: " + summary.reason;
    return summary;
  }
  const DownloadResult& result = *f.result;
  summary.exit_code = ExitCodeFor(result.exit);
  switch (result.exit) {
    case DownloadExit::Done:
      summary.result = RunResult::Done;
      message = QStringLiteral("done: %1 written and confirmed, %2 skipped, %3 s")
                    .arg(Blocks(summary.blocks_written, "block"))
                    .arg(Blocks(summary.blocks_blank, "blank block"))
                    .arg(f.seconds, 0, 'f', 2);
      if (!f.boot)
        break;
      if (f.boot->Passed()) {
        message += QStringLiteral("; ") + QString::fromStdString(DescribeBootPass(*f.boot));
      } else if (f.boot->end == BootEnd::Stopped) {
        summary.result = RunResult::Stopped;
        summary.exit_code = kExitStopped;
        message = QString::fromStdString(DescribeBootFailure(*f.boot, f.boot_timeout));
      } else {
        summary.result = RunResult::BootFailed;
        summary.exit_code = kExitBootFailed;
        message = QStringLiteral("boot check failed: %1 blocks written and confirmed, but %2")
                      .arg(summary.blocks_written)
                      .arg(QString::fromStdString(DescribeBootFailure(*f.boot, f.boot_timeout)));
        // What the operator acts on, as a tile says it; the message and the
        // record hold what was expected and what came.
        summary.message = message.toStdString();
        summary.reason = f.boot->end == BootEnd::OtherLine ? "firmware reports another image"
                                                           : "firmware did not start";
        return summary;
      }
      break;
    case DownloadExit::Failed:
      summary.result = RunResult::Failed;
      summary.failure = result;
      message = QString::fromStdString("Failed: " + DescribeFailure(result));
      break;
    case DownloadExit::OpenRefused:
      summary.result = RunResult::OpenRefused;
      summary.failure = result;
      message = QString::fromStdString("the boot loader did not take the opening command: " +
                                       DescribeFailure(result));
      break;
    case DownloadExit::StoppedInWakeUp:
    case DownloadExit::Stopped: {
      summary.result = RunResult::Stopped;
      QString why = f.stopped_by.empty()
                        ? QStringLiteral("stopped")
                        : QStringLiteral("stopped by %1").arg(QString::fromStdString(f.stopped_by));
      if (f.wake_timed_out)
        why = QStringLiteral("no answer from the boot loader within %1 s; stopped")
                  .arg(static_cast<double>(f.wake_timed_out->count()) / 1000.0);
      if (result.exit == DownloadExit::StoppedInWakeUp)
        message = why + QStringLiteral(" while waiting for the boot loader; nothing was written");
      else
        message = why +
                  (f.block_unfinished
                       ? QStringLiteral(" in block %1, which is not complete").arg(result.block)
                       : QStringLiteral(" before block %1").arg(result.block)) +
                  (summary.blocks_written == 1
                       ? QStringLiteral("; 1 block was written")
                       : QStringLiteral("; %1 blocks were written").arg(summary.blocks_written));
      break;
    }
  }
  summary.message = message.toStdString();
  summary.reason = summary.message;
  return summary;
}

std::string SummaryLine(const RunSummary& s) {
  std::array<char, 1024> text{};
  std::snprintf(
      text.data(), text.size(),
      "port=%s device=%s result=%s blocks_written=%d blocks_blank=%d data_bytes=%d wake_tries=%d "
      "tx_bytes=%llu rx_bytes=%llu sleeps=%d seconds=%.3f step_sleep=%lld",
      s.port.c_str(), s.device.c_str(), ResultName(s.result), s.blocks_written, s.blocks_blank,
      s.blocks_written * kBlockSize, s.wire.wake_bytes,
      static_cast<unsigned long long>(s.wire.sent_bytes),
      static_cast<unsigned long long>(s.wire.received_bytes), s.wire.sleeps, s.seconds,
      static_cast<long long>(s.step_sleep.count()));
  return text.data();
}

QJsonObject RunJson(const RunSummary& s, const PortTarget& port, const ImageRecord& image) {
  const auto text_or_null = [](const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
  };
  QJsonObject o;
  const auto text = [](const std::string& t) { return QString::fromStdString(t); };
  o.insert(QStringLiteral("schema"), QString::fromLatin1(kResultSchema));
  o.insert(QStringLiteral("run_id"), text(s.run_id));
  o.insert(QStringLiteral("started_at"), text(s.started_at));
  o.insert(QStringLiteral("ended_at"), text(s.ended_at));
  // A front end that names neither: the program's version and the host.
  o.insert(QStringLiteral("tool_version"), image.tool_version.isEmpty()
                                               ? QCoreApplication::applicationVersion()
                                               : image.tool_version);
  o.insert(QStringLiteral("station"),
           image.station.isEmpty() ? QSysInfo::machineHostName() : image.station);
  o.insert(QStringLiteral("port"), QString::fromStdString(s.port));
  o.insert(QStringLiteral("device"), text_or_null(QString::fromStdString(s.device)));
  o.insert(QStringLiteral("description"), text_or_null(port.description));
  o.insert(QStringLiteral("usb_vid_pid"), text_or_null(port.vid_pid));
  o.insert(QStringLiteral("serial_number"), text_or_null(port.serial));
  o.insert(QStringLiteral("image"), image.path);
  o.insert(QStringLiteral("image_sha256"), text_or_null(image.file_sha256));
  o.insert(QStringLiteral("image_format"), image.format);
  // Addresses as hex text: an ELF file's may not fit a JSON number exactly.
  const auto address = [](std::uint64_t a) {
    return QString::fromStdString(image::AddressText(a));
  };
  o.insert(QStringLiteral("base"),
           image.base ? QJsonValue(address(*image.base)) : QJsonValue(QJsonValue::Null));
  QJsonArray not_written;
  for (const image::AddressRange& range : image.not_written) {
    QJsonObject entry;
    entry.insert(QStringLiteral("first"), address(range.first));
    entry.insert(QStringLiteral("last"), address(range.last));
    entry.insert(QStringLiteral("reason"), range.why == image::AddressRange::Why::BeforeFirstSent
                                               ? QStringLiteral("block-0")
                                               : QStringLiteral("past-end"));
    not_written.append(entry);
  }
  o.insert(QStringLiteral("not_written"), not_written);
  o.insert(QStringLiteral("flash_sha256"),
           s.flash_sha256.empty() ? image.flash_sha256 : text(s.flash_sha256));
  o.insert(QStringLiteral("image_crc32"), text_or_null(text(s.sent.crc32)));
  o.insert(QStringLiteral("sent_sha256"), text_or_null(text(s.sent.sha256)));
  if (s.serial) {
    QJsonObject serial;
    serial.insert(QStringLiteral("pool"), text(s.serial->pool));
    serial.insert(QStringLiteral("value"), text(s.serial->value));
    serial.insert(QStringLiteral("address"), text(s.serial->address));
    serial.insert(QStringLiteral("format"), text(s.serial->format));
    serial.insert(QStringLiteral("bytes"), text(s.serial->bytes));
    o.insert(QStringLiteral("serial"), serial);
  } else {
    o.insert(QStringLiteral("serial"), QJsonValue(QJsonValue::Null));
  }
  o.insert(QStringLiteral("result"), QString::fromLatin1(ResultName(s.result)));
  o.insert(QStringLiteral("exit_code"), s.exit_code);
  o.insert(QStringLiteral("blocks_written"), s.blocks_written);
  o.insert(QStringLiteral("blocks_blank"), s.blocks_blank);
  o.insert(QStringLiteral("data_bytes"), s.blocks_written * kBlockSize);
  o.insert(QStringLiteral("wake_tries"), s.wire.wake_bytes);
  o.insert(QStringLiteral("tx_bytes"), static_cast<qint64>(s.wire.sent_bytes));
  o.insert(QStringLiteral("rx_bytes"), static_cast<qint64>(s.wire.received_bytes));
  // To the ms, as the summary line gives it.
  o.insert(QStringLiteral("seconds"), std::round(s.seconds * 1000.0) / 1000.0);
  o.insert(QStringLiteral("step_sleep_ms"), static_cast<qint64>(s.step_sleep.count()));
  o.insert(QStringLiteral("message"), QString::fromStdString(s.message));
  if (s.failure) {
    const DownloadResult& r = *s.failure;
    QJsonObject failure;
    failure.insert(QStringLiteral("command"), CommandName(r.command));
    failure.insert(QStringLiteral("block"),
                   r.block != 0 ? QJsonValue(r.block) : QJsonValue(QJsonValue::Null));
    failure.insert(QStringLiteral("piece"),
                   r.piece >= 0 ? QJsonValue(r.piece) : QJsonValue(QJsonValue::Null));
    failure.insert(QStringLiteral("cause"), QString::fromStdString(HowItFailed(r)));
    o.insert(QStringLiteral("failure"), failure);
  } else {
    o.insert(QStringLiteral("failure"), QJsonValue(QJsonValue::Null));
  }
  o.insert(QStringLiteral("boot"), BootJson(s.boot));
  return o;
}

std::string JsonLine(const RunSummary& s, const PortTarget& port, const ImageRecord& image) {
  return QJsonDocument(RunJson(s, port, image)).toJson(QJsonDocument::Compact).toStdString();
}

std::string UtcNow() {
  return QDateTime::currentDateTimeUtc()
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
      .toStdString();
}

std::string SpacedHex(const Bytes& bytes) {
  const std::string hex = BytesToHex(bytes);
  std::string out;
  // Room for a space per byte: three bytes are 6 digits, 9 characters are reserved and 8 are used.
  out.reserve(hex.size() * 3 / 2);
  // Steps by two digits, one byte at a time. Empty input skips the loop and gives an empty text.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i != 0)
      out += ' ';
    out.append(hex, i, 2);
  }
  return out;
}

QString Blocks(int n, const char* what) {
  return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(what)).arg(n == 1 ? "" : "s");
}

ImageRecord ImageRecordOf(const image::FlashImage& image, const QString& path,
                          const QString& station, const QString& tool_version) {
  ImageRecord record;
  record.path = path;
  record.format = QString::fromLatin1(image::FormatName(image.format));
  record.base = image.base;
  record.not_written = image.not_written;
  record.flash_sha256 = image.flash_sha256;
  record.station = station;
  record.tool_version = tool_version;
  return record;
}

}  // namespace fw::station
