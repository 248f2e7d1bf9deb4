/*
 * Builds the text that --help prints. Passages common to all systems and passages worded for one
 * system are joined into a single string, and the numbered markers in it are then filled with the
 * download's sizes and the exit codes. Those figures come from the same constants that the image
 * loader and main() use, so the help follows when one of them changes. ThisSystemHelp() supplies
 * only wording; the order of the sections is fixed here. The text depends on no option and no
 * port, so it can be shown before anything is opened.
 */
#include "cli/help_text.h"

#include "cli/options.h"
#include "download/download.h"
#include "station/exit_codes.h"

namespace fw::cli {

// The sum is closed in parentheses before the first arg(), so the markers are filled in the whole
// text at once. Each arg() replaces the lowest-numbered marker still left, wherever it occurs: the
// value for %9 lands in the IMAGE section, under --strict and in the exit status table. The calls
// must therefore stay in marker order, and a new marker in the middle means renumbering those
// after it. Figures written out in the text, such as 115200 baud or 0 to 100 ms, are not filled in
// and must be changed by hand, the latter together with kMaxStepSleep.
QString HelpText() {
  // Two source files define ThisSystemHelp(), so a build can link only one of them, and that
  // choice decides the wording. The reference is to a static object, so its strings outlive this
  // call.
  const SystemHelp& system = ThisSystemHelp();
  // The system's passages are fragments that rely on what stands around them. "stopped by " is
  // finished by stopped_by, which must end its own line because the usage error entry follows at
  // once; usage_error and port_error likewise continue a sentence already begun. They are read as
  // Latin-1, so they should stay plain ASCII, and a percent sign followed by a digit in one of
  // them would be taken for a marker. The table has two blanks after %4 to %7 and one after %8 to
  // %10, which lines up when the former are one digit, like 3, and the latter two, like 64.
  return (QStringLiteral(
              "Usage: fwflash --port PORT [--port PORT ...] [--baud N] [--step-sleep MS]\n"
              "               [--trace] [--json] [--loop] [--wake-timeout SECONDS]\n"
              "               [--format FORMAT] [--base ADDR] [--strict] IMAGE\n"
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
              "an ELF file without a loadable segment, data below the base address, a\n"
              "file of which nothing lands in blocks 1 to %1 (it says where its data lies\n"
              "and which --base would place it) and a file that is no firmware image\n"
              "(compressed, an archive, a program, text in UTF-16 or other text) end\n"
              "fwflash with exit status %9. Data that is not written (in block 0, or past\n"
              "byte %3) is named once before the run, by address, with why.\n") +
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
              "                          go: 60 \"+\" in a row unanswered, or its line gone\n"
              "                          and back; a board that announces itself anew is\n"
              "                          the next one. A port that does not open waits\n"
              "                          until it does\n"
              "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
              "                          wake-up within SECONDS; by default it waits until\n"
              "                          stopped, as the window does\n"
              "  --format FORMAT         read IMAGE as bin, hex, srec or elf, whatever its\n"
              "                          content looks like; bin sends any file as it is\n"
              "  --base ADDR             the target address of the image's first byte, hex\n"
              "                          with 0x or decimal (default 0), a leading 0 being\n"
              "                          refused as ambiguous; not for raw images\n"
              "  --strict                data that would not be written (in block 0 or past\n"
              "                          byte %3) ends fwflash before the run with exit\n"
              "                          status %9\n"
              "  -h, --help              this text\n"
              "  -V, --version           the version and the guards it was built with\n"
              "\n") +
          QLatin1String(system.output) +
          QStringLiteral(
              "  port=PORT device=PATH result=done|failed|open-refused|stopped|port-error\n"
              "  blocks_written=N blocks_blank=N data_bytes=N wake_tries=N tx_bytes=N\n"
              "  rx_bytes=N sleeps=N seconds=S step_sleep=MS\n") +
          QLatin1String(system.after_summary) + QLatin1String(system.stopping) +
          QStringLiteral(
              "\n"
              "Exit status: %4 when every run ended done; otherwise that of the most\n"
              "serious end, in this order: port error, failed, opening refused, stopped.\n"
              "  %4  done: every data block written and its CRC confirmed\n"
              "  %5  failed: a command was refused or unanswered, or a block CRC differed\n"
              "  %6  the boot loader did not accept the opening command CmdOpen1\n"
              "  %7  stopped by ") +
          QLatin1String(system.stopped_by) + QStringLiteral("  %8 usage error") +
          QLatin1String(system.usage_error) +
          QStringLiteral("  %9 the image cannot be read, is not sound, would flash nothing or is\n"
                         "     no firmware image (see IMAGE above), or, with --strict, has data\n"
                         "     that would not be written\n"
                         "  %10 port error: the port would not open") +
          QLatin1String(system.port_error) + QLatin1String(system.examples))
      .arg(kLastBlock)
      .arg(kBlockSize)
      .arg(kImageSpan)
      .arg(station::kExitDone)
      .arg(station::kExitFailed)
      .arg(station::kExitOpenRefused)
      .arg(station::kExitStopped)
      .arg(station::kExitUsage)
      .arg(station::kExitImage)
      .arg(station::kExitPort);
}

}  // namespace fw::cli
