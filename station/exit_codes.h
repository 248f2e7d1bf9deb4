#pragma once

// fwflash's exit codes, all in one place; --help and the README list them.
// The last four follow the BSD sysexits convention so scripts can tell a
// mistake in the call from trouble with the file or the line.
namespace fw::station {

enum ExitCode : int {
  kExitDone = 0,         // every data block written and confirmed
  kExitFailed = 1,       // a command failed or a block CRC differed ("Failed")
  kExitOpenRefused = 2,  // the boot loader did not accept CmdOpen1 (the quiet end)
  kExitStopped = 3,      // Ctrl-C, SIGTERM or --wake-timeout ended the run
  kExitBootFailed = 4,   // written and confirmed, but the firmware's line (--boot-expect) did not come
  kExitUsage = 64,       // bad command line
  kExitSerial = 65,      // no serial number left to give (a list used up, a field outgrown)
  kExitImage = 66,       // the image file cannot be read
  kExitPort = 74,        // the port would not open, or failed or vanished during the run
};

}  // namespace fw::station
