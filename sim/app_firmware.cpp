/*
 * Builds the line a simulated board's firmware prints after the boot loader hands over, so that it
 * reflects what ended up in the flash. BannerError vets the option text up front, BannerLine later
 * turns that text, the flash and the noise count into bytes, and MakeFirmware wraps this in a
 * callback that takes the flash. The vetting has to come first, because BannerLine reports no bad
 * escape and just leaves the text out.
 */
#include "sim/app_firmware.h"

#include "download/download.h"
#include "image/flash_image.h"
#include "image/record_text.h"
#include "link/boot_line.h"

namespace fw::sim {

namespace {

// The escapes' bytes; nullopt and `error` on a bad one.
std::optional<Bytes> Unescaped(const std::string& text, std::string* error) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(static_cast<std::uint8_t>(text[i]));
      continue;
    }
    // A backslash at the very end gives '\0' here, which matches no case and is refused as an
    // unknown escape.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        const int hi = i + 2 < text.size() ? image::detail::HexValue(text[i + 2]) : -1;
        const int lo = i + 3 < text.size() ? image::detail::HexValue(text[i + 3]) : -1;
        if (hi < 0 || lo < 0) {
          if (error != nullptr)
            *error = "\\x needs two hex digits";
          return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        // Skips the two digits; the increments below and in the loop header skip the backslash and
        // the x. "\x41" gives 4 << 4 | 1 = 0x41 and moves i on by four.
        i += 2;
        break;
      }
      default:
        if (error != nullptr)
          *error = "unknown escape \"\\" + std::string(1, next) + "\" (\\xNN \\r \\n \\t \\\\)";
        return std::nullopt;
    }
    ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> BannerError(const std::string& text, bool serial_given) {
  if (std::optional<std::string> error = BootTextError(text, serial_given))
    return error;
  std::string error;
  // A trial run for its error alone; the bytes are thrown away.
  if (!Unescaped(text, &error))
    return error;
  return std::nullopt;
}

Bytes BannerLine(const AppOptions& options, const Bytes& flash) {
  // The digests of what the tool sent, as the station computes them.
  const image::SentDigests sent = image::DigestsOfSent(flash);
  BootValues values;
  values.image_crc32 = sent.crc32;
  values.image_sha256 = sent.sha256;
  if (options.serial) {
    const std::size_t at = static_cast<std::size_t>(options.serial->address);
    const std::size_t size = image::FieldSize(*options.serial);
    // A field reaching past the end of the flash becomes empty bytes instead of an out-of-range
    // read.
    const Bytes field = at + size <= flash.size()
                            ? Bytes(flash.begin() + static_cast<std::ptrdiff_t>(at),
                                    flash.begin() + static_cast<std::ptrdiff_t>(at + size))
                            : Bytes();
    // A field that spells no number prints as "?", as a firmware would.
    values.serial = image::FieldValueText(*options.serial, field).value_or("?");
  }
  Bytes line;
  line.reserve(options.noise + options.banner.size() + 2);
  // Junk of every byte value but CR and LF, the same on every run.
  std::uint32_t state = 0x2545F491u;
  while (line.size() < options.noise) {
    state = state * 1664525u + 1013904223u;
    const auto byte = static_cast<std::uint8_t>(state >> 24);
    // A skipped CR or LF does not count, so the loop draws on until exactly `noise` bytes are in.
    if (byte != '\r' && byte != '\n')
      line.push_back(byte);
  }
  // Placeholders go first and escapes second, so a brace written as \x7B cannot start a
  // placeholder.
  const Bytes text = Unescaped(ExpandBootText(options.banner, values), nullptr).value_or(Bytes());
  line.insert(line.end(), text.begin(), text.end());
  line.push_back('\r');
  line.push_back('\n');
  return line;
}

AppFirmware MakeFirmware(const AppOptions& options) {
  AppFirmware firmware;
  // Captures a copy of the options, so the callback may outlive the caller's object.
  firmware.banner = [options](const Bytes& flash) { return BannerLine(options, flash); };
  firmware.delay = options.delay;
  firmware.baud = options.baud;
  return firmware;
}

}  // namespace fw::sim
