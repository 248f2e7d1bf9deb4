#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "image/flash_image.h"
#include "image/placement.h"
#include "station/boot_check.h"
#include "station/run_settings.h"
#include "download/wire_seam.h"

namespace fw::station {

// Which command ended the run and how, from the run's result:
// "CmdPiece 2 of block 5 refused (status 0x01)",
// "CmdCheck of block 7 answered with another block CRC (expected 1A2B, reported 0000)".
std::string DescribeFailure(const DownloadResult& result);
// Only the how of it: "refused (status 0x01)".
std::string DescribeCause(const DownloadResult& result);

// The exit code for a run that ended without a port error.
int ExitCodeFor(DownloadExit exit);

// The exit code of several runs: done only when all were; otherwise the
// most serious end among them: port error, failed, boot check failed,
// opening refused, stopped.
int CombinedExitCode(const std::vector<int>& codes);

// How a run ended; its name in every line written is ResultName's.
// BootFailed: written and confirmed, but the firmware's line (--boot-expect)
// did not come.
enum class RunResult { Done, Failed, BootFailed, OpenRefused, Stopped, PortError };
// "done", "failed", "boot-failed", "open-refused", "stopped", "port-error"
const char* ResultName(RunResult result);

// A board's own number, as the run's record and its JSON line give it.
struct BoardSerial {
  std::string pool;
  std::string value;    // as written in the records: "5012", "00:1B:44:11:3A:B7"
  std::string address;  // "0x0800D000"
  std::string format;   // "u32le"
  std::string bytes;    // the field's bytes in hex, as they went into the flash
};

// One run on one port, as fwflash and the station window report it.
struct RunSummary {
  std::string run_id;      // this run's own, a UUID
  std::string started_at;  // RFC 3339, UTC: the boot loader's answer (the run's start without one)
  std::string ended_at;
  std::string port;    // as given, COMn upper-cased
  std::string device;  // the path opened; empty when COMn maps to nothing
  RunResult result = RunResult::Done;
  int exit_code = 0;
  int blocks_written = 0;
  int blocks_blank = 0;
  WireCounts wire;
  double seconds = 0;
  // For failed and open-refused: the command that ended the run, and how.
  std::optional<DownloadResult> failure;
  std::string message;  // the run's last message, without the program's name
  // What ended the run without the kind of end before it: for a port
  // error the port's own words, otherwise the message.
  std::string reason;
  Millis step_sleep = kStepSleep;  // the pause at blocks and pieces
  std::optional<BoardSerial> serial;
  std::string flash_sha256;  // the board's own image's; empty: the shared image's
  // Of the bytes this board was sent (blocks 1 to 108 of its own image);
  // empty for a run that never had an image (a port that did not open).
  SentDigests sent;
  // The firmware's line, with --boot-expect, once the download ended done.
  std::optional<BootOutcome> boot;
};

// What a run on a port came to, as the wiring around the download saw it:
// the facts that SummarizeRun turns into the run's summary and its words.
struct RunFacts {
  std::string run_id;
  std::string started_at;   // when the wake-up began, RFC 3339
  std::string answered_at;  // when the boot loader answered; empty: it did not
  std::string ended_at;
  std::string port;    // as given, COMn upper-cased
  std::string device;  // the path opened
  int blocks_written = 0;
  int blocks_blank = 0;
  WireCounts wire;
  double seconds = 0;
  Millis step_sleep = kStepSleep;
  // The procedure's end; absent when the port failed under it.
  std::optional<DownloadResult> result;
  // What the port said when it failed or its line went away, its device
  // named as the user gave it: "COM1 (/dev/ttyUSB0): ...".
  std::optional<std::string> port_error;
  bool block_unfinished = false;  // a stop came inside a block
  std::string stopped_by;         // "SIGINT", "Stop"; empty: no one said
  // The wake-up's limit, when it passed before the boot loader answered.
  std::optional<Millis> wake_timed_out;
  // Of the bytes this board was sent.
  SentDigests sent;
  // The firmware's line after a download that ended done, and the check's
  // time-out, with --boot-expect.
  std::optional<BootOutcome> boot;
  Millis boot_timeout{0};
};

// The summary of a run, its result, exit code and message, from its facts.
RunSummary SummarizeRun(const RunFacts& facts);

// The one line fwflash writes to stdout after a run, as key=value pairs
// separated by single spaces, in this order: port device result
// blocks_written blocks_blank data_bytes wake_tries tx_bytes rx_bytes sleeps seconds
// step_sleep
std::string SummaryLine(const RunSummary& summary);

// What --json says of the image, the same for every run.
struct ImageRecord {
  QString path;                       // as given
  QString file_sha256;                // the whole file's, as sha256sum gives it
  QString format;                     // bin, hex, srec, elf
  std::optional<std::uint64_t> base;  // absent for a raw image
  std::vector<image::AddressRange> not_written;
  QString flash_sha256;  // of the image buffer as placed, zero-filled to its full span
  // And of the run's setting: where and by what it ran.
  QString station;
  QString tool_version;
};

// "1 block", "3 blank blocks": `n` of `what`, its plural with an s.
QString Blocks(int n, const char* what);

// The record of `image`, loaded from `path`, as a line of `station` runs it
// with `tool_version`; the file's own SHA-256 is the caller's to add.
ImageRecord ImageRecordOf(const image::FlashImage& image, const QString& path,
                          const QString& station, const QString& tool_version);

// The version of the JSON line, "fwflash.result/2": semantic versioning
// (a field added keeps the major version; one removed or renamed does not).
inline constexpr const char* kResultSchema = "fwflash.result/2";

// Now in RFC 3339, UTC, to the millisecond: "2026-05-04T08:15:02.120Z".
std::string UtcNow();

// The run's record, as --json and a station's results file write it.
QJsonObject RunJson(const RunSummary& summary, const PortTarget& port, const ImageRecord& image);
// What --json writes instead: RunJson on one line, without the newline.
std::string JsonLine(const RunSummary& summary, const PortTarget& port, const ImageRecord& image);

// The `boot` member of the JSON line and of a record: null without a check.
QJsonValue BootJson(const std::optional<BootOutcome>& boot);

// "0A 01 FF"
std::string SpacedHex(const Bytes& bytes);

}  // namespace fw::station
