#pragma once

// A board's own number (or list value) written into its copy of the image:
// where it goes, how it is spelt, and whether it fits. Pure functions; the
// records store hands out the numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/bytes.h"

namespace fw::image {

enum class SerialFormat { U32Le, U32Be, U64Le, U64Be, Dec, Hex, Bcd, Bytes };

// --serial ADDR:FORMAT: the target address of the field's first byte and
// how the value is written there. `digits` is N of dec:N, hex:N, bcd:N
// (digits) and bytes:N (bytes).
struct SerialField {
  std::uint64_t address = 0;
  SerialFormat format = SerialFormat::U32Le;
  int digits = 0;
};

// "0x0800FF00:u32le"; the error says what is wrong.
struct SerialFieldParse {
  std::optional<SerialField> field;
  std::string error;
};
SerialFieldParse ParseSerialField(std::string_view text);

// "u32le", "dec:8", ...
std::string SerialFormatText(const SerialField& field);

// How many bytes the field takes in the image.
std::size_t FieldSize(const SerialField& field);

// True for the formats a number fills (all but bytes:N, which takes a list's
// values).
bool IsNumeric(const SerialField& field);

// The field's bytes for `value`, or nullopt when the value does not fit
// (a u32 above 0xFFFFFFFF, dec:4 above 9999, ...).
std::optional<Bytes> NumberBytes(const SerialField& field, std::uint64_t value);

// A value of --serial-list in the field's format: a number (decimal, or hex
// with 0x) for the numeric formats; for bytes:N exactly N bytes as hex
// digits, pairs optionally split by ':' or '-' ("00:1B:44:11:3A:B7").
// nullopt when it does not fit or is not such a value.
std::optional<Bytes> ListValueBytes(const SerialField& field, std::string_view value);

// What a field's bytes say, as the records write a value: a number in
// decimal ("5012") for the numeric formats, the bytes as upper-case hex
// pairs split by ':' for bytes:N ("00:1B:44:11:3A:B7"). nullopt when the
// bytes are not the field's size or spell no value of its format (a dec
// field holding a letter). The inverse of NumberBytes and ListValueBytes.
std::optional<std::string> FieldValueText(const SerialField& field, const Bytes& bytes);

// "decimal or 0x hex" for messages.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// Where the field lies in the image buffer of a file placed at `base`
// (offset = address - base), and whether the download writes all of it:
// nullopt and the reason when it is not wholly in blocks 1 to 108.
struct FieldPlace {
  std::optional<std::size_t> offset;
  std::string error;
};
FieldPlace PlaceField(const SerialField& field, std::uint64_t base);

// True when the image holds a nonzero byte where the field goes: the field
// would overwrite the image's own data.
bool OverlapsData(const Bytes& image, std::size_t offset, std::size_t size);

// `image` with `bytes` at `offset`; a shorter image is zero-extended first.
Bytes Patched(const Bytes& image, std::size_t offset, const Bytes& bytes);

}  // namespace fw::image
