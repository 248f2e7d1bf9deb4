/*
 * Supplies the wording of fwflash --help that applies on Windows, through the same ThisSystemHelp
 * function and the same struct as the Linux source, so the build must pick one of them. The pieces
 * are longer here because they also explain the serial settings, the latency timer of FTDI
 * adapters and a set of example commands. It is display text only: the paths, limits and exit
 * causes named in it are carried out elsewhere, and a change of behaviour there needs a matching
 * change of words here.
 */
#include "cli/help_text.h"

namespace fw::cli {

// Windows has no manual pages, so the help carries the manual's content.
const SystemHelp& ThisSystemHelp() {
  // The order must follow the fields of SystemHelp, since the compiler cannot tell one const char*
  // from another. usage_error starts with a comma and port_error with a space and a bracket: both
  // continue a line already begun, so a line break before them would split the sentence. The two
  // paths hold literal percent signs and have to be inserted as text, not used as a printf format.
  // Each doubled backslash prints as one, as in %APPDATA%\postgresql\pgpass.conf.
  static const SystemHelp help{
      "It runs the same download procedure, with the same timings and outcomes,\n"
      "as the window fwtool.exe. fwflash /? shows this text too.\n",
      "The base address is where the target's flash starts (its datasheet's memory\n"
      "map, or the start of the FLASH region of the linker script). Block 0 is\n"
      "never sent, so the firmware itself must be linked from the base + 512 on\n"
      "(its FLASH ORIGIN there); a HEX, S-record or ELF file with data in block 0\n"
      "is refused. A raw image's first 512 bytes are block 0 and are not sent.\n"
      "\n"
      "By default fwflash waits for the boot loader without limit, as the window\n"
      "does. The port is set to 115200 baud (--baud for another rate), 8 data bits,\n"
      "no parity, 1 stop bit, no flow control, with DTR and RTS asserted where the\n"
      "device has modem lines. While it runs, Windows' timer ticks every 1 ms, so\n"
      "the 10 ms pauses last 10 ms.\n",
      "  --port PORT             COMn, any number, as Device Manager shows it under\n"
      "                          \"Ports (COM & LPT)\"; repeat it to flash several\n"
      "                          ports at once; 'all' stands for every port --list\n"
      "                          shows, skipping those held by another program.\n"
      "                          The same port given twice is a usage error\n",
      "  --list                  list COM1 to COM15 that Windows lists, with the\n"
      "                          adapter's description and, for an FTDI adapter,\n"
      "                          its latency timer (on stdout)\n",
      "Progress and messages go to stderr: a line per port redrawn in place in a\n"
      "console, otherwise (a pipe, a file) one line per block written, prefixed\n"
      "with the port when there are several. A failure ends with one line that\n"
      "starts with \"Failed:\" and names the command, the block and piece, and\n"
      "whether it was refused, unanswered, had a bad CRC or another block CRC, for\n"
      "example:\n"
      "  fwflash: Failed: CmdPiece 2 of block 5 refused (status 0x01)\n"
      "Several --port options flash several ports at once, each through its own\n"
      "port and run: one port's failure never stops or slows another. stdout\n"
      "carries only the summary of each run, one line of key=value pairs, in the\n"
      "order the ports were given:\n",
      "A port that another program has open cannot be opened (a port error).\n"
      "\n"
      "Slow USB adapters: an FTDI adapter holds what it receives for up to its\n"
      "latency timer, 16 ms unless set otherwise, and every answer waits that\n"
      "long. fwflash reads the timer from the driver's settings and, when it is\n"
      "above 1 ms, says once before the run what it costs. To set it to 1 ms:\n"
      "Device Manager, \"Ports (COM & LPT)\", the adapter's Properties, Port\n"
      "Settings, Advanced..., Latency Timer (msec) 1, OK; then plug it in again.\n"
      "\n",
      "Ctrl-C, Ctrl-Break or closing the console stops every port at its next\n"
      "block or piece; a command already sent is waited for first. A second\n"
      "Ctrl-C or Ctrl-Break ends fwflash at once with exit status 3, once the\n"
      "summary of every run that has ended is on stdout.\n",
      "Ctrl-C, Ctrl-Break, closing the console or --wake-timeout\n",
      ", also a port given twice\n",
      " (missing, or held by another\n"
      "     program), or failed or vanished in the run; also when the results\n"
      "     could not be written to stdout\n",
      "\n"
      "Examples:\n"
      "  fwflash --port COM3 firmware.bin\n"
      "  fwflash --port COM3 --base 0x08000000 firmware.hex\n"
      "  fwflash --port COM3 --wake-timeout 30 fw.bin >summary.txt\n"
      "  fwflash --port COM1 --baud 921600 --step-sleep 0 fw.bin\n"
      "  fwflash --port COM3 --port COM4 --port COM5 --json fw.bin >runs.jsonl\n",
      "%LOCALAPPDATA%\\fwtool\\records.sqlite",
      "%APPDATA%\\postgresql\\pgpass.conf",
  };
  // Each call gives the same static object, so callers may keep the reference or the pointers in
  // it, and must not free them.
  return help;
}

}  // namespace fw::cli
