#pragma once

// What the two text formats share: lines, and bytes written as hex digits.

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_chunks.h"
#include "link/bytes.h"

namespace fw::image::detail {

// 0 to 15 for a hex digit of either case, -1 for anything else.
int HexValue(char c);

// Calls `line(number, text)` for each line of `text`, numbered from 1, with
// the line ending (LF, CR LF or a lone CR, as old Mac tools end lines) and
// surrounding blanks taken off. Stops and returns false as soon as `line`
// does.
template <typename F>
bool ForEachLine(std::string_view text, F&& line) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view current = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = std::string_view();
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text = text.substr(end + (crlf ? 2 : 1));
    }
    ++number;
    while (!current.empty() && (current.back() == ' ' || current.back() == '\t'))
      current.remove_suffix(1);
    while (!current.empty() && (current.front() == ' ' || current.front() == '\t'))
      current.remove_prefix(1);
    if (!line(number, current))
      return false;
  }
  return true;
}

// The records of a text file: without a UTF-8 byte-order mark before them,
// and without what some tools put after the last record: Ctrl-Z (0x1A, the
// old DOS end of file) or NUL padding up to a sector or buffer size, and
// blank lines.
std::string_view RecordText(std::string_view text);

// Whether `records`, what RecordText() gives of `file`, is followed by a
// line ending there: a file cut short mid-line is not.
bool EndsWithLineEnd(std::string_view file, std::string_view records);

// The number of lines ForEachLine() gives for `text`.
int LineCount(std::string_view text);

// `digits` as bytes, two hex digits each (either case). On failure says
// what is wrong in `error`, counting columns from `first_column`.
std::optional<Bytes> DecodeHex(std::string_view digits, int first_column, std::string* error);

// "0x1A"
std::string Hex8(unsigned value);

// `fail(line, what)` sets `error` at that line and gives false, so that a
// line's check can end the reading with `return fail(...)`.
inline auto LineFailure(std::optional<ReadError>& error) {
  return [&error](int line, std::string what) {
    error = ReadError{"line " + std::to_string(line), std::move(what)};
    return false;
  };
}

// Where a reader puts the data of its records.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // `size` bytes from `address`, given by line `line`; false ends the
  // reading (the sink has found a problem of its own).
  virtual bool Add(std::uint64_t address, const std::uint8_t* data, std::size_t size, int line) = 0;
};

// What StreamLines() saw of a file.
struct StreamedText {
  bool read_failed = false;  // the stream gave an error before its end
  int last_line = 0;         // the last line with a record (what LineCount(RecordText()) gives)
  bool ends_with_line_end = false;  // after the last record (as EndsWithLineEnd())
  bool head_is_text = true;         // LooksLikeText() of the first block read
};

// Feeds the lines of `in` to `line(number, text)` as ForEachLine() does for
// RecordText() of the whole file, but a block at a time, so that a file of
// any size costs a block (1 MiB) and its longest line: a UTF-8 byte-order
// mark at the start is passed over, and Ctrl-Z, NUL and blanks after the
// last record. Blank lines are not given. A line longer than any record
// (64 KiB) is given cut to that length. Stops when `line` gives false.
StreamedText StreamLines(std::istream& in, const std::function<bool(int, std::string_view)>& line);

// The error of a file without an end record, `missing_end` its text, after
// `last_line` (StreamedText::last_line).
ReadError MissingEnd(int last_line, std::string_view missing_end);

// "wrong checksum 0xF1, the record's bytes give 0xF2"
std::string WrongChecksum(unsigned given, unsigned expected);

// Reads all of `text` with `reader` (IntelHexReader, SRecordReader) into
// `result`'s chunks, as ReadIntelHex() and ReadSRecord() give them.
template <typename Reader>
void ReadAll(std::string_view file, Reader& reader, ReadResult& result) {
  const std::string_view text = RecordText(file);
  ForEachLine(text, [&reader](int number, std::string_view record) {
    return record.empty() || reader.Line(number, record);
  });
  result.error = reader.Finish(LineCount(text), EndsWithLineEnd(file, text));
  if (result.error)
    result.chunks.clear();
}

// Adds `data` at `address` from line `line`: to the last chunk when it
// continues it exactly, so that a file of many short records, in address
// order as tools write them, costs little more memory than its bytes (the
// merged chunk's origin then names its lines, "lines 3 to 40"). With
// `covering`, only records that give that address are kept, each a chunk
// of its own: what names the two lines behind a conflict.
class ChunkCollector : public DataSink {
 public:
  ChunkCollector(ReadResult& result, std::optional<std::uint64_t> covering)
      : m_result(result), m_covering(covering) {}
  bool Add(std::uint64_t address, const std::uint8_t* data, std::size_t size, int line) override;
  // Names the last chunk's lines; call once the reading is over.
  void Finish();

 private:
  ReadResult& m_result;
  std::optional<std::uint64_t> m_covering;
  int m_first_line = 0;  // of the last chunk
  int m_last_line = 0;
};

}  // namespace fw::image::detail
