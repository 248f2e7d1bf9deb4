#pragma once

// fwsim's --app-* options: the firmware a simulated board runs once its
// boot loader has answered CmdClose2, and the line it prints, made from
// what the flash holds, so a download that went wrong in the flash gives
// another line.

#include <cstddef>
#include <optional>
#include <string>

#include "image/serial_field.h"
#include "link/bytes.h"
#include "sim/bootloader.h"

namespace fw::sim {

struct AppOptions {
  // --app-banner: the line without its CR LF; placeholders {serial},
  // {image-crc32}, {image-sha256}, and \xNN, \r, \n, \t, \\ for bytes of any value.
  std::string banner;
  // --app-serial ADDR:FORMAT, ADDR an offset in the flash: where {serial} is read.
  std::optional<image::SerialField> serial;
  // --app-noise N: N bytes of binary junk, never CR or LF, in front of the line.
  std::size_t noise = 0;
  Millis delay{100};  // --app-delay
  long baud = 0;      // --app-baud; 0: readable at any rate
};

// Why `text` cannot be the banner (a bad escape, an unknown placeholder,
// {serial} without `serial_given`); nullopt when it can.
std::optional<std::string> BannerError(const std::string& text, bool serial_given);

// The line for `flash` (55,808 bytes): the noise, the banner expanded and
// unescaped, CR LF.
Bytes BannerLine(const AppOptions& options, const Bytes& flash);

AppFirmware MakeFirmware(const AppOptions& options);

}  // namespace fw::sim
