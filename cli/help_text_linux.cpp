#include "cli/exit_codes.h"
#include "cli/options.h"
#include "download/download.h"

namespace fw::cli {

QString HelpText() {
  return QStringLiteral(
             "Usage: fwflash --port PORT [--port PORT ...] [--baud N] [--step-sleep MS]\n"
             "               [--trace] [--json] [--loop] [--wake-timeout SECONDS] IMAGE\n"
             "       fwflash --list | --help | --version\n"
             "\n"
             "Writes blocks 1 to %1 of IMAGE, %2 bytes each, into the target through its\n"
             "serial boot loader and checks each block's CRC against the one the target\n"
             "reports. Blocks of all zeros are skipped. The first %2 bytes and everything\n"
             "from byte %3 on are never sent, so the file is read only up to there; an\n"
             "image shorter than that counts as zeros past its end.\n"
             "\n"
             "Options:\n"
             "  --port PORT             COMn, as --list shows it, or a device path such\n"
             "                          as /dev/ttyUSB0; repeat it to flash several ports\n"
             "                          at once; 'all' stands for every port --list shows\n"
             "  --baud N                the line rate (default 115200), for a target set\n"
             "                          to another; any rate the port accepts\n"
             "  --step-sleep MS         the pause at the start of each block and after\n"
             "                          each piece, 0 to 100 ms (default 10); the wake-up\n"
             "                          keeps its 10 ms between \"+\" bytes\n"
             "  --list                  list COM1 to COM15 that have a device, with the\n"
             "                          device, its description and its adapter's latency\n"
             "                          timer where known (on stdout)\n"
             "  --trace                 every frame sent and received, in hex, with the\n"
             "                          time since the start in seconds\n"
             "  --json                  the results as JSON Lines on stdout, one object\n"
             "                          per run, instead of the key=value lines\n"
             "  --loop                  station mode: after each run a port waits for the\n"
             "                          next target, also through an unplugged line, until\n"
             "                          Ctrl-C; then a tally per port\n"
             "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
             "                          wake-up within SECONDS; by default it waits until\n"
             "                          stopped, as the window does\n"
             "  -h, --help              this text\n"
             "  -V, --version           the version and the guards it was built with\n"
             "\n"
             "Progress and messages go to stderr: a line per port redrawn in place on a\n"
             "terminal, otherwise one line per block written, prefixed with the port when\n"
             "there are several. A failure ends with one line that starts with \"Failed:\"\n"
             "and names the command, the block and piece, and whether it was refused,\n"
             "unanswered, had a bad CRC or another block CRC. stdout carries only the\n"
             "summary of each run, one line of key=value pairs, in the order the ports\n"
             "were given:\n"
             "  port=PORT device=PATH result=done|failed|open-refused|stopped|port-error\n"
             "  blocks_written=N blocks_blank=N data_bytes=N wake_tries=N tx_bytes=N\n"
             "  rx_bytes=N sleeps=N seconds=S step_sleep=MS\n"
             "Opening a port asks the driver for low latency and sets a USB adapter's\n"
             "latency timer to 1 ms; where that cannot be done, fwflash says what it\n"
             "costs and how to fix it for good.\n"
             "Ctrl-C or SIGTERM stops every port at its next block or piece; a command\n"
             "already sent is waited for first. A second Ctrl-C ends fwflash at once.\n"
             "\n"
             "Exit status: %4 when every run ended done; otherwise that of the most\n"
             "serious end, in this order: port error, failed, opening refused, stopped.\n"
             "  %4  done: every data block written and its CRC confirmed\n"
             "  %5  failed: a command was refused or unanswered, or a block CRC differed\n"
             "  %6  the boot loader did not accept the opening command CmdOpen1\n"
             "  %7  stopped by Ctrl-C, SIGTERM or --wake-timeout\n"
             "  %8 usage error, also a port given twice or two names for one device\n"
             "  %9 the image cannot be read\n"
             "  %10 port error: the port would not open, or failed or vanished in the run\n")
      .arg(kLastBlock)
      .arg(kBlockSize)
      .arg(kImageSpan)
      .arg(kExitDone)
      .arg(kExitFailed)
      .arg(kExitOpenRefused)
      .arg(kExitStopped)
      .arg(kExitUsage)
      .arg(kExitImage)
      .arg(kExitPort);
}

}  // namespace fw::cli
