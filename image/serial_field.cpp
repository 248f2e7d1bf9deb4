/*
 * Turns ADDR:FORMAT text into a field description, converts values to that field's bytes and back,
 * and puts the bytes into an image. ParseSerialField builds the SerialField that the encoding,
 * decoding and placing functions take. Numbers are encoded by NumberBytes; ListValueBytes hands
 * numeric formats on to it and reads hex pairs itself. PlaceField changes a target address into an
 * image offset, which is what OverlapsData and Patched expect; those two do not check it against
 * the written blocks. No state is kept between calls, and failure comes back as an empty optional.
 */
#include "image/serial_field.h"

#include "image/image_chunks.h"
#include "image/record_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace fw::image {

namespace {

// The bytes the download writes: blocks 1 to 108 of 512 bytes each.
constexpr std::size_t kFirstWritten = 512;
// One past the last written byte: 109 * 512 = 55808, so 55807 is the last usable offset.
// PlaceField's message spells these limits out as text and has to change with them.
constexpr std::size_t kWrittenEnd = 109 * 512;
// Longest dec:N, hex:N and bcd:N (a 64-bit number has at most 20 decimal
// digits) and bytes:N (a key of 64 bytes is the longest we were asked for).
constexpr int kMaxDigits = 20;
constexpr int kMaxBytes = 64;

struct Named {
  std::string_view name;
  SerialFormat format;
  bool counted;  // takes :N
};
// Parsing and printing both go through this table, so a name that is accepted is also the one
// printed back. A new format needs a row here, a larger array size and a case in each switch
// below.
constexpr std::array<Named, 8> kFormats{{
    {"u32le", SerialFormat::U32Le, false},
    {"u32be", SerialFormat::U32Be, false},
    {"u64le", SerialFormat::U64Le, false},
    {"u64be", SerialFormat::U64Be, false},
    {"dec", SerialFormat::Dec, true},
    {"hex", SerialFormat::Hex, true},
    {"bcd", SerialFormat::Bcd, true},
    {"bytes", SerialFormat::Bytes, true},
}};

// value in `base`, most significant digit first, zero-padded to `digits`;
// nullopt when it needs more.
std::optional<std::string> Digits(std::uint64_t value, unsigned base, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  // Filled from the right, as the remainder gives the lowest digit first: 1234 in base 10 with 6
  // digits gives "001234".
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value % base];
    value /= base;
  }
  // Whatever is left found no room: 12345 with 4 digits leaves 1.
  if (value != 0)
    return std::nullopt;
  return text;
}

// The low `size` bytes of value, built lowest first: 0x12345678 with size 4 gives 78 56 34 12,
// reversed to 12 34 56 78 for big endian. Higher bytes are dropped silently, so NumberBytes checks
// the range of a u32 beforehand.
Bytes Ordered(std::uint64_t value, int size, bool big_endian) {
  Bytes bytes(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
  if (big_endian)
    std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  // A bare "0x" does not count as hex; it is then read as decimal and fails at the 'x'. A leading
  // zero alone changes nothing: "010" is 10.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  // from_chars knows no 0x prefix, hence the cut above, and takes neither leading spaces nor a
  // sign for an unsigned value.
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // A number above 64 bits sets ec; trailing text as in "12ab" shows only in `end`, so both are
  // tested.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

SerialFieldParse ParseSerialField(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return {std::nullopt, "expected ADDR:FORMAT, such as 0x0800FF00:u32le"};
  const std::optional<std::uint64_t> address = ParseNumber(text.substr(0, colon));
  if (!address)
    return {std::nullopt, "the address '" + std::string(text.substr(0, colon)) +
                              "' is not a number (hex with 0x, or decimal)"};
  const std::string_view rest = text.substr(colon + 1);
  const std::size_t count_colon = rest.find(':');
  // Without a second colon count_colon is npos, and substr then takes all of `rest` as the name.
  const std::string_view name = rest.substr(0, count_colon);
  const auto known = std::find_if(kFormats.begin(), kFormats.end(),
                                  [&](const Named& named) { return named.name == name; });
  if (known == kFormats.end())
    return {std::nullopt, "unknown format '" + std::string(rest) +
                              "': u32le, u32be, u64le, u64be, dec:N, hex:N, bcd:N or bytes:N"};
  SerialField field{*address, known->format, 0};
  if (!known->counted) {
    if (count_colon != std::string_view::npos)
      return {std::nullopt, "the format " + std::string(name) + " takes no :N"};
    return {field, {}};
  }
  const int most = known->format == SerialFormat::Bytes ? kMaxBytes : kMaxDigits;
  // npos + 1 would be 0 and parse the format name as the count, so a missing N is singled out.
  // "dec" and "dec:" end in the same message.
  const std::optional<std::uint64_t> count = count_colon == std::string_view::npos
                                                 ? std::nullopt
                                                 : ParseNumber(rest.substr(count_colon + 1));
  // Compared as 64-bit before the cast to int below; cast first, 4294967297 could pass as 1.
  if (!count || *count < 1 || *count > static_cast<std::uint64_t>(most))
    return {std::nullopt,
            "the format " + std::string(name) + ":N needs N from 1 to " + std::to_string(most)};
  field.digits = static_cast<int>(*count);
  return {field, {}};
}

std::string SerialFormatText(const SerialField& field) {
  for (const Named& named : kFormats) {
    if (named.format == field.format)
      return std::string(named.name) +
             (named.counted ? ":" + std::to_string(field.digits) : std::string());
  }
  return "?";
}

std::size_t FieldSize(const SerialField& field) {
  switch (field.format) {
    case SerialFormat::U32Le:
    case SerialFormat::U32Be:
      return 4;
    case SerialFormat::U64Le:
    case SerialFormat::U64Be:
      return 8;
    case SerialFormat::Dec:
    case SerialFormat::Hex:
    case SerialFormat::Bytes:
      return static_cast<std::size_t>(field.digits);
    case SerialFormat::Bcd:
      // Two digits a byte; an odd count leaves the first nibble 0.
      return static_cast<std::size_t>((field.digits + 1) / 2);
  }
  return 0;
}

bool IsNumeric(const SerialField& field) {
  return field.format != SerialFormat::Bytes;
}

std::optional<Bytes> NumberBytes(const SerialField& field, std::uint64_t value) {
  switch (field.format) {
    case SerialFormat::U32Le:
    case SerialFormat::U32Be:
      if (value > 0xFFFFFFFFu)
        return std::nullopt;
      return Ordered(value, 4, field.format == SerialFormat::U32Be);
    case SerialFormat::U64Le:
    case SerialFormat::U64Be:
      return Ordered(value, 8, field.format == SerialFormat::U64Be);
    case SerialFormat::Dec:
    // Written as ASCII characters, not as a binary number: 42 in dec:4 becomes the bytes 30 30 34
    // 32.
    case SerialFormat::Hex: {
      const std::optional<std::string> text =
          Digits(value, field.format == SerialFormat::Dec ? 10 : 16, field.digits);
      if (!text)
        return std::nullopt;
      return Bytes(text->begin(), text->end());
    }
    case SerialFormat::Bcd: {
      // The limit stays field.digits even where the padding adds a nibble. For bcd:5 the size is 3
      // bytes and padded is 6: 12345 becomes "012345" and then 01 23 45, while 123456 is refused.
      const int padded = static_cast<int>(FieldSize(field)) * 2;
      const std::optional<std::string> text = Digits(value, 10, field.digits);
      if (!text)
        return std::nullopt;
      const std::string all =
          std::string(static_cast<std::size_t>(padded - field.digits), '0') + *text;
      Bytes bytes;
      for (std::size_t i = 0; i < all.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(((all[i] - '0') << 4) | (all[i + 1] - '0')));
      return bytes;
    }
    // A number never fills a bytes:N field; its values come in through ListValueBytes.
    case SerialFormat::Bytes:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> FieldValueText(const SerialField& field, const Bytes& bytes) {
  if (bytes.size() != FieldSize(field))
    return std::nullopt;
  std::uint64_t value = 0;
  switch (field.format) {
    case SerialFormat::U32Le:
    case SerialFormat::U64Le:
      // Starts at the last byte, the most significant one in little endian. The test runs before
      // the decrement, so the unsigned index ends the loop at 0.
      for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
      break;
    case SerialFormat::U32Be:
    case SerialFormat::U64Be:
      for (const std::uint8_t b : bytes) value = (value << 8) | b;
      break;
    case SerialFormat::Dec:
    case SerialFormat::Hex: {
      const unsigned radix = field.format == SerialFormat::Dec ? 10 : 16;
      for (const std::uint8_t b : bytes) {
        const int digit = detail::HexValue(static_cast<char>(b));
        // The radix test turns away the letters A to F in a dec field, which are valid digits in a
        // hex one.
        if (digit < 0 || static_cast<unsigned>(digit) >= radix)
          return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
      }
      break;
    }
    case SerialFormat::Bcd:
      for (const std::uint8_t b : bytes) {
        if ((b >> 4) > 9 || (b & 0x0F) > 9)
          return std::nullopt;
        // Each byte adds two decimal places: 01 23 45 runs through 1, 123 and 12345.
        value = value * 100 + (b >> 4) * 10 + (b & 0x0F);
      }
      break;
    case SerialFormat::Bytes: {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string text;
      for (const std::uint8_t b : bytes) {
        if (!text.empty())
          text += ':';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
      }
      return text;
    }
  }
  return std::to_string(value);
}

std::optional<Bytes> ListValueBytes(const SerialField& field, std::string_view value) {
  if (IsNumeric(field)) {
    const std::optional<std::uint64_t> number = ParseNumber(value);
    if (!number)
      return std::nullopt;
    return NumberBytes(field, *number);
  }
  Bytes bytes;
  // The first digit of a pair waiting for its second, or -1 between pairs.
  int high = -1;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A separator is skipped only between pairs, not first, last or inside one. Elsewhere it goes
    // on to HexValue like any other character.
    if ((c == ':' || c == '-') && high < 0 && i != 0 && i + 1 != value.size())
      continue;
    const int digit = detail::HexValue(c);
    if (digit < 0)
      return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>((high << 4) | digit));
      high = -1;
    }
  }
  // Refuses a digit left without its partner, as in "00:1B:4", and a byte count other than N.
  if (high >= 0 || bytes.size() != FieldSize(field))
    return std::nullopt;
  return bytes;
}

FieldPlace PlaceField(const SerialField& field, std::uint64_t base) {
  const std::size_t size = FieldSize(field);
  const std::string where =
      "the field at " + AddressText(field.address) + " (" + std::to_string(size) + " bytes)";
  // Tested before the subtraction, which is unsigned and would wrap to a huge offset.
  if (field.address < base)
    return {std::nullopt, where + " lies below the image's base"};
  const std::uint64_t offset = field.address - base;
  // The order matters: once offset is known not to exceed kWrittenEnd, the subtraction cannot
  // wrap. A u32 at offset 55804 has exactly 4 bytes left and fits; at 55805 it has 3 and is
  // refused.
  if (offset < kFirstWritten || offset > kWrittenEnd || kWrittenEnd - offset < size)
    return {std::nullopt, where + " lies at image offset " + std::to_string(offset) +
                              ", not wholly in blocks 1 to 108 (offsets 512 to 55807), "
                              "which are all the download writes"};
  return {static_cast<std::size_t>(offset), {}};
}

bool OverlapsData(const Bytes& image, std::size_t offset, std::size_t size) {
  // Stops at the image's end: positions beyond it hold no data, and Patched fills them in.
  for (std::size_t i = offset; i < offset + size && i < image.size(); ++i) {
    if (image[i] != 0)
      return true;
  }
  return false;
}

Bytes Patched(const Bytes& image, std::size_t offset, const Bytes& bytes) {
  Bytes out = image;
  // std::copy does not grow its target, so the room is made first: 4 bytes at offset 1200 of a
  // 1000-byte image make it 1204 long, with zeros in the gap.
  if (out.size() < offset + bytes.size())
    out.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  return out;
}

}  // namespace fw::image
