#include "image/file_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace fw::image {

namespace {

using Head = std::span<const std::uint8_t>;

bool StartsWith(Head head, std::string_view magic) {
  return head.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool IsHexDigit(std::uint8_t c) {
  return std::isxdigit(c) != 0;
}

// The first line of `head` with the blanks, blank lines and byte-order mark
// before it taken off; it ends at a CR or LF, or with `head`.
Head FirstLine(Head head) {
  if (StartsWith(head, "\xEF\xBB\xBF"))
    head = head.subspan(3);
  while (!head.empty() && (head[0] == ' ' || head[0] == '\t' || head[0] == '\r' || head[0] == '\n'))
    head = head.subspan(1);
  const auto end =
      std::find_if(head.begin(), head.end(), [](std::uint8_t c) { return c == '\r' || c == '\n'; });
  return head.first(static_cast<std::size_t>(end - head.begin()));
}

// At least `least` hex digits and nothing else but trailing blanks.
bool HexDigitsOnly(Head text, std::size_t least) {
  std::size_t digits = 0;
  while (digits < text.size() && IsHexDigit(text[digits])) ++digits;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\t')
      return false;
  }
  return digits >= least;
}

// A first line that is a whole record. The shortest records:
// ":00000001FF" and "S9030000FC".
std::optional<Format> RecordFormat(Head line) {
  if (line.size() >= 1 && line[0] == ':' && HexDigitsOnly(line.subspan(1), 10))
    return Format::Hex;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' &&
      HexDigitsOnly(line.subspan(2), 8))
    return Format::Srec;
  return std::nullopt;
}

// Files that are plainly something else, by their magic numbers.
struct Magic {
  std::string_view bytes;
  const char* what;
};

constexpr std::array kMagics{
    Magic{"\x1F\x8B", "a gzip file: unpack it first (gunzip)"},
    Magic{std::string_view("\xFD"
                           "7zXZ\0",
                           6),
          "an xz file: unpack it first (unxz)"},
    Magic{"\x28\xB5\x2F\xFD", "a zstd file: unpack it first (unzstd)"},
    Magic{"PK\x03\x04", "a zip archive: unpack it and flash the firmware file inside"},
    Magic{"PK\x05\x06", "an empty zip archive: there is no firmware in it"},
    Magic{"7z\xBC\xAF\x27\x1C", "a 7-Zip archive: unpack it and flash the firmware file inside"},
    Magic{"!<arch>\n",
          "an ar archive (a static library or a Debian package), not a linked firmware image"},
};

// A tar archive's header has its magic at byte 257: "ustar" and a NUL
// (POSIX) or two blanks (GNU tar's older form).
bool IsTar(Head head) {
  constexpr std::size_t kMagicAt = 257;
  return head.size() >= kMagicAt + 6 && StartsWith(head.subspan(kMagicAt), "ustar") &&
         (head[kMagicAt + 5] == 0 || head[kMagicAt + 5] == ' ');
}

// bzip2: "BZh", the block size 1 to 9, then a block or the end of stream.
bool IsBzip2(Head head) {
  return head.size() >= 10 && StartsWith(head, "BZh") && head[3] >= '1' && head[3] <= '9' &&
         (StartsWith(head.subspan(4), "\x31\x41\x59\x26\x53\x59") ||
          StartsWith(head.subspan(4), "\x17\x72\x45\x38\x50\x90"));
}

// Text in UTF-16 or UTF-32 with its byte-order mark, as Windows PowerShell 5
// writes with '>': each character's low byte read out, or nothing when the
// text is not ASCII.
struct WideText {
  const char* encoding = nullptr;
  std::string ascii;
};

std::optional<WideText> Wide(Head head) {
  struct Encoding {
    std::string_view bom;
    std::size_t width;
    std::size_t low;  // where in each character its low byte is
    const char* name;
  };
  // UTF-32 first: its little-endian mark begins like UTF-16's.
  static constexpr std::array kEncodings{
      Encoding{std::string_view("\xFF\xFE\0\0", 4), 4, 0, "UTF-32"},
      Encoding{std::string_view("\0\0\xFE\xFF", 4), 4, 3, "UTF-32"},
      Encoding{"\xFF\xFE", 2, 0, "UTF-16"},
      Encoding{"\xFE\xFF", 2, 1, "UTF-16"},
  };
  for (const Encoding& e : kEncodings) {
    if (!StartsWith(head, e.bom))
      continue;
    WideText text{e.name, {}};
    const Head rest = head.subspan(e.bom.size());
    for (std::size_t at = 0; at + e.width <= rest.size(); at += e.width) {
      bool high_zero = true;
      for (std::size_t k = 0; k < e.width; ++k)
        high_zero = high_zero && (k == e.low || rest[at + k] == 0);
      const std::uint8_t c = rest[at + e.low];
      if (!high_zero || c >= 0x80)
        return at == 0 ? std::nullopt : std::optional(text);
      text.ascii += static_cast<char>(c);
    }
    // A raw image may begin with FF FE by chance; text goes on with a
    // character.
    if (text.ascii.empty() || (std::isprint(static_cast<unsigned char>(text.ascii[0])) == 0 &&
                               text.ascii[0] != '\r' && text.ascii[0] != '\n'))
      return std::nullopt;
    return text;
  }
  // Without a mark, as some editors and .NET's Unicode encoding write it:
  // every second byte zero, the others text. A raw image has bytes no text
  // has within its first few characters.
  constexpr std::size_t kLeast = 8;  // characters
  for (const std::size_t low : {std::size_t{0}, std::size_t{1}}) {
    WideText text{"UTF-16", {}};
    std::size_t at = 0;
    for (; at + 2 <= head.size(); at += 2) {
      if (head[at + 1 - low] != 0 || head[at + low] == 0 || head[at + low] >= 0x80)
        break;
      text.ascii += static_cast<char>(head[at + low]);
    }
    const bool whole = at + 2 > head.size();
    if ((text.ascii.size() >= kLeast || (whole && text.ascii.size() >= 4)) &&
        LooksLikeText(std::span(reinterpret_cast<const std::uint8_t*>(text.ascii.data()),
                                text.ascii.size())) &&
        std::isprint(static_cast<unsigned char>(text.ascii[0])) != 0)
      return text;
  }
  return std::nullopt;
}

// The first line of a text shown in a message: at most 40 characters.
std::string Shown(Head line) {
  std::string text(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(
                                                    std::min<std::size_t>(line.size(), 40)));
  return "\"" + text + (line.size() > 40 ? "...\"" : "\"");
}

std::string TextKind(Head head) {
  const Head line = FirstLine(head);
  std::string lower(line.begin(), line.end());
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.starts_with("<!doctype html") || lower.starts_with("<html") ||
      lower.starts_with("<?xml") || lower.starts_with("<svg"))
    return "a web page (HTML or XML), not a firmware image: was a page saved in place of the "
           "file itself?";
  if (!line.empty() && line[0] == '@')
    return "a TI-TXT file, which fwflash does not read: convert it to Intel HEX first, for "
           "example srec_cat IN -ti-txt -o OUT.hex -intel";
  return "a text file, but neither Intel HEX nor S-record: its first line is " + Shown(line);
}

}  // namespace

bool LooksLikeText(std::span<const std::uint8_t> bytes) {
  // Padding after the last line, as some tools leave it.
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == 0x1A || bytes[end - 1] == 0)) --end;
  if (end == 0)
    return false;
  std::size_t i = 0;
  while (i < end) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F)
        return false;
      ++i;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes.
    const std::size_t length = c >= 0xF0 && c <= 0xF4  ? 4
                               : c >= 0xE0             ? 3
                               : c >= 0xC2 && c < 0xE0 ? 2
                                                       : 0;
    if (length == 0 || c > 0xF4)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= end)
        return true;  // cut at the end of the head
      if ((bytes[i + k] & 0xC0) != 0x80)
        return false;
    }
    i += length;
  }
  return true;
}

FileKind Identify(std::span<const std::uint8_t> head) {
  if (StartsWith(head,
                 "\x7F"
                 "ELF"))
    return {Format::Elf, {}};
  for (const Magic& magic : kMagics) {
    if (StartsWith(head, magic.bytes))
      return {std::nullopt, magic.what};
  }
  // A program's header is 64 bytes at least; two bytes alone could be code.
  if (StartsWith(head, "MZ") && head.size() >= 64)
    return {std::nullopt, "a Windows or DOS program (MZ), not a firmware image"};
  if (IsBzip2(head))
    return {std::nullopt, "a bzip2 file: unpack it first (bunzip2)"};
  if (IsTar(head))
    return {std::nullopt, "a tar archive: unpack it (tar -xf) and flash the firmware file inside"};
  if (const std::optional<WideText> wide = Wide(head)) {
    const std::string encoding = wide->encoding;
    const std::optional<Format> inside = RecordFormat(FirstLine(
        Head(reinterpret_cast<const std::uint8_t*>(wide->ascii.data()), wide->ascii.size())));
    if (inside)
      return {std::nullopt,
              FormatWithArticle(*inside) + " saved as " + encoding +
                  " text (as Windows PowerShell 5 writes with '>'): save it as ASCII, "
                  "for example with Out-File -Encoding ascii, and flash that"};
    return {std::nullopt, "text in " + encoding + ", not a firmware image"};
  }
  const Head line = FirstLine(head);
  if (const std::optional<Format> format = RecordFormat(line))
    return {*format, {}};
  if (LooksLikeText(head)) {
    if (!line.empty() && line[0] == ':')
      return {Format::Hex, {}};
    if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9')
      return {Format::Srec, {}};
    return {std::nullopt, TextKind(head)};
  }
  return {Format::Bin, {}};
}

std::string FormatWithArticle(Format format) {
  switch (format) {
    case Format::Hex:
      return "an Intel HEX file";
    case Format::Srec:
      return "an S-record file";
    case Format::Elf:
      return "an ELF file";
    case Format::Bin:
      break;
  }
  return "a raw binary image";
}

}  // namespace fw::image
