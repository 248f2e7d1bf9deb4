#pragma once

// What the two text formats share: lines, and bytes written as hex digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/bytes.h"

namespace fw::image::detail {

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

}  // namespace fw::image::detail
