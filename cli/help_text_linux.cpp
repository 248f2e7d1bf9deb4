/*
 * Supplies the wording of fwflash --help that applies on Linux, as one table of string literals
 * behind ThisSystemHelp. The Windows source defines the same function, so a program links exactly
 * one of the two. The texts are pieces to be set between shared parts, so their line breaks and
 * leading commas belong to the layout. Nothing is looked up here: $XDG_DATA_HOME and ~ are printed
 * as they stand.
 */
#include "cli/help_text.h"

namespace fw::cli {

const SystemHelp& ThisSystemHelp() {
  // The values fill SystemHelp by position and each is a const char*, so a swapped pair still
  // compiles. So does a lost comma: the two literals join, the later texts move up one field and
  // pgpass_file is left null. The empty strings are intro and examples; the example commands open
  // base_note instead. With their base of 0x08000000, base + 512 is 0x08000200.
  static const SystemHelp help{
      "",
      "  fwflash --port COM3 firmware.bin\n"
      "  fwflash --port COM3 --base 0x08000000 firmware.hex\n"
      "  fwflash --port COM3 --base 0x08000000 firmware.srec\n"
      "  fwflash --port COM3 --base 0x08000000 firmware.elf\n"
      "The base address is where the target's flash starts (its datasheet's memory\n"
      "map, or the start of the FLASH region of the linker script). Block 0 is\n"
      "never sent, so the firmware itself must be linked from the base + 512 on\n"
      "(its FLASH ORIGIN there); a HEX, S-record or ELF file with data in block 0\n"
      "is refused. A raw image's first 512 bytes are block 0 and are not sent.\n",
      "  --port PORT             COMn, as --list shows it, or a device path such\n"
      "                          as /dev/ttyUSB0 (with a slash a path, relative\n"
      "                          ones too; a bare name one in /dev); repeat it to\n"
      "                          flash several ports\n"
      "                          at once; 'all' stands for the ports folder's COMn\n"
      "                          and the USB adapters that --list shows (not\n"
      "                          built-in UARTs such as /dev/ttyS0), skipping\n"
      "                          those held by another program or denied\n",
      "  --list                  list COM1 to COM15 that have a device, with the\n"
      "                          device, its description and its adapter's latency\n"
      "                          timer where known (on stdout)\n",
      "Progress and messages go to stderr: a line per port redrawn in place on a\n"
      "terminal, otherwise one line per block written, prefixed with the port when\n"
      "there are several. A failure ends with one line that starts with \"Failed:\"\n"
      "and names the command, the block and piece, and whether it was refused,\n"
      "unanswered, had a bad CRC or another block CRC. stdout carries only the\n"
      "summary of each run, one line of key=value pairs, in the order the ports\n"
      "were given:\n",
      "Opening a port asks the driver for low latency and sets a USB adapter's\n"
      "latency timer to 1 ms; where that cannot be done, fwflash says what it\n"
      "costs and how to fix it for good.\n",
      "Ctrl-C, SIGTERM or SIGHUP (the terminal closed) stops every port at its\n"
      "next block or piece; a command already sent is waited for first. A second\n"
      "Ctrl-C ends fwflash at once with exit status 3, once the summary of every\n"
      "run that has ended is on stdout.\n",
      "Ctrl-C, SIGTERM, SIGHUP or --wake-timeout\n",
      ", also a port given twice or two names for one device\n",
      ", or failed or vanished in the run;\n"
      "      also when the results could not be written to stdout\n",
      "",
      "$XDG_DATA_HOME/fwtool/records.sqlite",
      "~/.pgpass",
  };
  // The table is static and its strings are literals, so the reference stays valid until the
  // program ends and callers free nothing.
  return help;
}

}  // namespace fw::cli
