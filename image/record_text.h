#pragma once

// What the two text formats share: lines, and bytes written as hex digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_chunks.h"
#include "link/bytes.h"

namespace fw::image::detail {

// 0 to 15 for a hex digit of either case, -1 for anything else.
int HexValue(char c);

// Calls `line(number, text)` for each line of `text`, numbered from 1, with
// the line ending (LF or CR LF) and surrounding blanks taken off. Stops and
// returns false as soon as `line` does.
template <typename F>
bool ForEachLine(std::string_view text, F&& line) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    while (!current.empty() &&
           (current.back() == '\r' || current.back() == ' ' || current.back() == '\t'))
      current.remove_suffix(1);
    while (!current.empty() && (current.front() == ' ' || current.front() == '\t'))
      current.remove_prefix(1);
    if (!line(number, current))
      return false;
  }
  return true;
}

// The number of lines ForEachLine() gives for `text`.
int LineCount(std::string_view text);

// `digits` as bytes, two hex digits each (either case). On failure says
// what is wrong in `error`, counting columns from `first_column`.
std::optional<Bytes> DecodeHex(std::string_view digits, int first_column, std::string* error);

// "0x1A"
std::string Hex8(unsigned value);

// `fail(line, what)` sets `result`'s error at that line and gives false, so
// that a line's check can end the reading with `return fail(...)`.
inline auto LineFailure(ReadResult& result) {
  return [&result](int line, std::string what) {
    result.error = ReadError{"line " + std::to_string(line), std::move(what)};
    return false;
  };
}

// "wrong checksum 0xF1, the record's bytes give 0xF2"
std::string WrongChecksum(unsigned given, unsigned expected);

// Ends a reading of `text`: without an end record (`end_line` 0) the file
// was cut short, which `missing_end` says; a file with an error gives no
// chunks.
void FinishReading(ReadResult& result, std::string_view text, int end_line,
                   std::string_view missing_end);

}  // namespace fw::image::detail
