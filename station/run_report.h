#pragma once

#include <QJsonValue>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "image/placement.h"
#include "station/boot_check.h"
#include "station/run_settings.h"
#include "station/wire_seam.h"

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
  std::string result;  // done, failed, boot-failed, open-refused, stopped, port-error
  int exit_code = 0;
  int blocks_written = 0;
  int blocks_blank = 0;
  WireCounts wire;
  double seconds = 0;
  // For failed and open-refused: the command that ended the run, and how.
  std::optional<DownloadResult> failure;
  std::string message;             // the run's last message, without the program's name
  Millis step_sleep = kStepSleep;  // the pause at blocks and pieces
  std::optional<BoardSerial> serial;
  std::string flash_sha256;  // the board's own image's; empty: the shared image's
  // Of the bytes this board was sent (blocks 1 to 108 of its own image);
  // empty for a run that never had an image (a port that did not open).
  SentDigests sent;
  // The firmware's line, with --boot-expect, once the download ended done.
  std::optional<BootOutcome> boot;
};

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

// The version of the JSON line, "fwflash.result/2": semantic versioning
// (a field added keeps the major version; one removed or renamed does not).
inline constexpr const char* kResultSchema = "fwflash.result/2";

// Now in RFC 3339, UTC, to the millisecond: "2026-05-04T08:15:02.120Z".
std::string UtcNow();

// What --json writes instead: one JSON object on one line, without the
// newline.
std::string JsonLine(const RunSummary& summary, const PortTarget& port, const ImageRecord& image);

// The `boot` member of the JSON line and of a record: null without a check.
QJsonValue BootJson(const std::optional<BootOutcome>& boot);

// "0A 01 FF"
std::string SpacedHex(const Bytes& bytes);

}  // namespace fw::station
