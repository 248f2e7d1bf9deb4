/*
 * Puts the whole --help text together in one expression and returns it; nothing is kept between
 * calls. Text that is the same everywhere stands here as literals, and what differs by operating
 * system (port names, file places, ways to stop, examples) is spliced in from the SystemHelp of
 * the running system. Block numbers, sizes and exit statuses are left as numbered markers and
 * filled in last, from the same constants the program's code uses. So data flows one way: literals
 * and system pieces are joined first, then the finished string gets its numbers.
 */
#include "cli/help_text.h"

#include "cli/options.h"
#include "download/download.h"
#include "station/exit_codes.h"

namespace fw::cli {

// Only the marked numbers follow the code. Defaults and limits such as 115200 baud, 0 to 100 ms,
// the 50 ms reset pulse or the lease of 100 are typed into the text, so a change to one of them
// elsewhere has to be made here too. Markers take plain values and no arithmetic, which is why the
// text spells out "%2 - 1" and "%3 less 1". Columns have to line up after filling, not in the
// source: "  %11 no serial" becomes "  65 no serial", five columns before the words, matching the
// five spaces its continuation line starts with.
QString HelpText() {
  // The pieces are joined as they are, so each has to end the way its place needs. Those followed
  // by a literal that starts a new line, such as port_option before "  --baud", stopped_by before
  // the boot check's status or port_error before "also records", have to bring their own line
  // break. records_file and pgpass_file stand in the middle of a line, with a comma right after
  // them, and must not have one. QLatin1String reads one character per byte, so a piece with UTF-8
  // text beyond ASCII would come out garbled.
  const SystemHelp& system = ThisSystemHelp();
  // The outer parentheses make the arg() calls work on the whole sum; without them only the last
  // piece would be filled. Each call replaces every occurrence of the lowest marker still left, so
  // the order of the calls counts, not the order in the text: kLastBlock is %1, kExitBootFailed is
  // %12 although it is printed before %8. A new value takes %13 and goes last; if a marker
  // vanished from the text, each later value would land one too early. Up to two digits are read,
  // so a digit typed right after a marker would change its number. Markers inside system pieces
  // are filled too.
  return (QStringLiteral(
              "Usage: fwflash --port PORT [--port PORT ...] [--baud N] [--step-sleep MS]\n"
              "               [--present LINE] [--reset LINE]\n"
              "               [--trace] [--json] [--loop] [--wake-timeout SECONDS]\n"
              "               [--format FORMAT] [--base ADDR] [--strict] [--dry-run]\n"
              "               [--record [URL]] [--station NAME] [--operator NAME]\n"
              "               [--serial ADDR:FORMAT [--serial-start N | --serial-list FILE]\n"
              "                [--serial-pool NAME] [--serial-lease K] [--serial-overwrite]]\n"
              "               [--boot-expect TEXT [--boot-timeout SECONDS] [--boot-baud N]]\n"
              "               IMAGE\n"
              "       fwflash records [URL] [--since DATE] [--image FILE] [--json]\n"
              "       fwflash records [URL] --serial N [--json]\n"
              "       fwflash records URL --sync\n"
              "       fwflash --list | --help | --version\n"
              "\n"
              "Writes blocks 1 to %1 of IMAGE, %2 bytes each, into the target through its\n"
              "serial boot loader and checks each block's CRC against the one the target\n"
              "reports. Blocks of all zeros are skipped. The first %2 bytes and everything\n"
              "from byte %3 on are never sent; a raw image shorter than that counts as\n"
              "zeros past its end.\n") +
          QLatin1String(system.intro) +
          QStringLiteral(
              "\n"
              "IMAGE is raw binary, Intel HEX, S-record or ELF, told by its content. A HEX,\n"
              "S-record or ELF file gives addresses: a byte at address A goes to image byte\n"
              "A - ADDR (--base), bytes no record gives are 0. Of an ELF file fwflash takes\n"
              "what objcopy -O binary would: its allocated sections with contents, at their\n"
              "load addresses. The file is checked whole before any port opens: a bad\n"
              "record, checksum or end, two records giving one address different bytes,\n"
              "an ELF file without a loadable segment, data below the base address, data\n"
              "in block 0 (image bytes 0 to %2 - 1, never sent: the firmware must be\n"
              "linked from ADDR + %2 on), a file of which nothing lands in blocks 1 to %1\n"
              "(it says where its data lies and which --base would place it) and a file\n"
              "that is no firmware image (compressed, an archive, a program for an\n"
              "operating system, text in UTF-16 or other text) end fwflash with exit\n"
              "status %9. A raw image's first %2 bytes are block 0 and are not sent, as\n"
              "always. Data that is not written (past byte %3, or a raw image's block 0)\n"
              "is named once before the run, by address, with why.\n") +
          QLatin1String(system.base_note) + QStringLiteral("\nOptions:\n") +
          QLatin1String(system.port_option) +
          QStringLiteral(
              "  --baud N                the line rate (default 115200), for a target set\n"
              "                          to another; any rate the port accepts\n"
              "  --step-sleep MS         the pause at the start of each block and after\n"
              "                          each piece, 0 to 100 ms (default 10); the wake-up\n"
              "                          keeps its 10 ms between \"+\" bytes\n") +
          QLatin1String(system.list_option) +
          QStringLiteral(
              "  --trace                 every frame sent and received, in hex, with the\n"
              "                          time since the start in seconds\n"
              "  --json                  the results as JSON Lines on stdout, one object\n"
              "                          per run, instead of the key=value lines; with the\n"
              "                          image's format, base, not-written address ranges\n"
              "                          and flash_sha256, the SHA-256 of the %3 bytes as\n"
              "                          placed\n"
              "  --loop                  station mode: after each run a port waits for the\n"
              "                          next target, also through an unplugged line, until\n"
              "                          Ctrl-C; then a tally per port. After a run that\n"
              "                          did not end done it first waits for that board to\n"
              "                          go (its line gone and back, or a board that\n"
              "                          announces itself anew: the next one, run from\n"
              "                          that announcement). A port that does not open\n"
              "                          waits until it does\n"
              "  --present LINE          a board-present switch on input LINE (DSR, CTS,\n"
              "                          DCD or RI; !LINE when it is low for a board):\n"
              "                          each run waits for a board to come, and a looping\n"
              "                          port takes the next once the line says the last\n"
              "                          one went\n"
              "  --reset LINE            pulse output LINE (DTR or RTS; !LINE to pulse it\n"
              "                          asserted) for 50 ms before each wake-up, to reset\n"
              "                          the target into its boot loader; otherwise DTR\n"
              "                          and RTS stay asserted while the port is open\n"
              "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
              "                          wake-up within SECONDS; by default it waits until\n"
              "                          stopped, as the window does\n"
              "  --format FORMAT         read IMAGE as bin, hex, srec or elf, whatever its\n"
              "                          content looks like; bin sends any file as it is\n"
              "  --base ADDR             the target address of the image's first byte, hex\n"
              "                          with 0x or decimal (default 0), a leading 0 being\n"
              "                          refused as ambiguous; not for raw images\n"
              "  --strict                data that would not be written (past byte %3, or\n"
              "                          a raw image's block 0) ends fwflash before the\n"
              "                          run with exit status %9\n"
              "  --dry-run               read, check and place the image, check --serial's\n"
              "                          field and list, resolve the ports, then print\n"
              "                          what would be written (blocks, their image bytes\n"
              "                          and addresses, the ports) on stdout and end with\n"
              "                          %4; no port is opened, no record or number taken\n"
              "  --record [URL]          one row per board run, committed before the port\n"
              "                          takes the next board: into the SQLite file\n"
              "                          ") +
          QLatin1String(system.records_file) +
          QStringLiteral(
              ", or\n"
              "                          sqlite:PATH, or postgresql://[user@]host[:port]/db\n"
              "                          shared by several stations, through a SQLite\n"
              "                          outbox beside the default file; a password only\n"
              "                          from ") +
          QLatin1String(system.pgpass_file) +
          QStringLiteral(
              ", PGPASSFILE or PGPASSWORD\n"
              "  --station NAME          the station in each row (default: the host name)\n"
              "  --operator NAME         the operator in each row\n"
              "  --serial ADDR:FORMAT    a number of its own into each board's copy of the\n"
              "                          image at ADDR (placed like the image's data);\n"
              "                          FORMAT u32le, u32be, u64le, u64be, dec:N, hex:N\n"
              "                          (N ASCII digits), bcd:N (N digits), bytes:N (N\n"
              "                          bytes of --serial-list); records too. The field\n"
              "                          must lie in blocks 1 to %1, clear of the image's\n"
              "                          own data\n"
              "  --serial-start N        the first number of a new pool (default 1)\n"
              "  --serial-pool NAME      the numbers' pool (default: the image's file name,\n"
              "                          or the list's); shared by the stations of one\n"
              "                          PostgreSQL database\n"
              "  --serial-lease K        numbers a station takes from the server at a time,\n"
              "                          to go on through an outage (default 100)\n"
              "  --serial-list FILE      one value a line, used in order, each once\n"
              "  --serial-overwrite      the field may lie over the image's own data\n"
              "  --boot-expect TEXT      after CmdClose2 the port stays open: the board ends\n"
              "                          done only when its firmware prints a line holding\n"
              "                          TEXT; placeholders per board: {serial},\n"
              "                          {image-crc32} (zlib's CRC-32 of the bytes sent,\n"
              "                          image bytes %2 to %3 less 1, 8 lowercase hex\n"
              "                          digits), {image-sha256}, {{ for a brace\n"
              "  --boot-timeout SECONDS  how long after CmdClose2 that line may take\n"
              "                          (default 5)\n"
              "  --boot-baud N           the rate the firmware talks at (default: --baud)\n"
              "  --since DATE            fwflash records: the runs from DATE on, a day\n"
              "                          (2026-05-04, UTC) or a time (...T08:00:00Z)\n"
              "  --image FILE            fwflash records: the runs of this image\n"
              "  --sync                  fwflash records URL: send the station's outbox now\n"
              "  -h, --help              this text\n"
              "  -V, --version           the version and the guards it was built with\n"
              "\n") +
          QLatin1String(system.output) +
          QStringLiteral(
              "  port=PORT device=PATH\n"
              "  result=done|failed|boot-failed|open-refused|stopped|port-error\n"
              "  blocks_written=N blocks_blank=N data_bytes=N wake_tries=N tx_bytes=N\n"
              "  rx_bytes=N sleeps=N seconds=S step_sleep=MS\n") +
          QLatin1String(system.after_summary) + QLatin1String(system.stopping) +
          QStringLiteral(
              "\n"
              "Exit status: %4 when every run ended done; otherwise that of the most\n"
              "serious end, in this order: port error, failed, boot check failed, opening\n"
              "refused, stopped.\n"
              "  %4  done: every data block written and its CRC confirmed (and with\n"
              "     --boot-expect the firmware's line came)\n"
              "  %5  failed: a command was refused or unanswered, or a block CRC differed\n"
              "  %6  the boot loader did not accept the opening command CmdOpen1\n"
              "  %7  stopped by ") +
          QLatin1String(system.stopped_by) +
          QStringLiteral("  %12  boot check failed: written and confirmed, but the firmware's line\n"
                         "     (--boot-expect) did not come in time, or none held the text\n") +
          QStringLiteral("  %8 usage error") +
          QLatin1String(system.usage_error) +
          QStringLiteral("  %11 no serial number left: the list used up, or the next number\n"
                         "     does not fit its field\n") +
          QStringLiteral("  %9 the image cannot be read, is not sound, would flash nothing or is\n"
                         "     no firmware image (see IMAGE above), or, with --strict, has data\n"
                         "     that would not be written; a --serial-list that cannot be read\n"
                         "     or holds a bad value\n"
                         "  %10 port error: the port would not open") +
          QLatin1String(system.port_error) +
          QStringLiteral("     also records that cannot be kept: the database unreachable at\n"
                         "     the start, of a newer schema, or not writable\n") +
          QLatin1String(system.examples))
      .arg(kLastBlock)
      .arg(kBlockSize)
      .arg(kImageSpan)
      .arg(station::kExitDone)
      .arg(station::kExitFailed)
      .arg(station::kExitOpenRefused)
      .arg(station::kExitStopped)
      .arg(station::kExitUsage)
      .arg(station::kExitImage)
      .arg(station::kExitPort)
      .arg(station::kExitSerial)
      .arg(station::kExitBootFailed);
}

}  // namespace fw::cli
