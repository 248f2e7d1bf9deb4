// The several-port display on stderr, read back through a small model of a
// terminal: what an operator sees is what must hold, not the escape codes.
#include "cli/port_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fw::cli {
namespace {

// The screen after `out`: text overwrites, "\n" goes to the start of the
// next row (as a tty's output processing does), "\r" to the start of the
// row, ESC [ n A up n rows, ESC [ J clears from the cursor to the end, and
// ESC [ K to the end of the row. Anything else fails the test.
std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\n') {
      if (++row == rows.size())
        rows.emplace_back();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\033') {
      EXPECT_EQ(out.at(i + 1), '[');
      std::size_t end = i + 2;
      int n = 0;
      while (std::isdigit(static_cast<unsigned char>(out.at(end)))) n = n * 10 + out[end++] - '0';
      switch (out.at(end)) {
        case 'A':
          row -= std::min<std::size_t>(row, n == 0 ? 1 : n);
          break;
        case 'J':
          rows[row].resize(std::min(col, rows[row].size()));
          rows.resize(row + 1);
          break;
        case 'K':
          rows[row].resize(std::min(col, rows[row].size()));
          break;
        default:
          ADD_FAILURE() << "escape " << out.substr(i, end - i + 1);
      }
      i = end;
    } else {
      std::string& r = rows[row];
      if (r.size() <= col)
        r.resize(col + 1, ' ');
      r[col++] = c;
    }
  }
  if (rows.back().empty())
    rows.pop_back();
  return rows;
}

class Board : public testing::Test {
 protected:
  void SetUp() override { m_file = open_memstream(&m_data, &m_size); }
  void TearDown() override {
    std::fclose(m_file);
    std::free(m_data);
  }
  std::string Out() {
    std::fflush(m_file);
    return std::string(m_data, m_size);
  }
  static std::vector<PortTarget> Ports(std::initializer_list<const char*> names) {
    std::vector<PortTarget> ports;
    for (const char* name : names) {
      PortTarget port;
      port.name = QString::fromLatin1(name);
      ports.push_back(port);
    }
    return ports;
  }

  std::FILE* m_file = nullptr;
  char* m_data = nullptr;
  std::size_t m_size = 0;
};

using Rows = std::vector<std::string>;

TEST_F(Board, EachPortKeepsOneLineBelowTheMessages) {
  PortBoard board(m_file, true, Ports({"COM1", "COM2"}));
  board.Bar(0, "block   1/108");
  board.Bar(1, "waiting");
  board.Message(1, "writing a.bin (108 data blocks) through /dev/pts/2");
  board.Bar(0, "block   2/108");
  board.Line(0, "Failed: CmdPiece 2 of block 2 refused");
  board.Bar(1, "block   9/108");
  // Each line once: a port's own line shows its bar, and nothing after a
  // line or message until the next bar.
  EXPECT_EQ(Screen(Out()),
            (Rows{"COM2: writing a.bin (108 data blocks) through /dev/pts/2",
                  "COM1: Failed: CmdPiece 2 of block 2 refused", "COM1: ",
                  "COM2: block   9/108"}));
  board.Finish();
  EXPECT_EQ(Screen(Out()), (Rows{"COM2: writing a.bin (108 data blocks) through /dev/pts/2",
                                 "COM1: Failed: CmdPiece 2 of block 2 refused"}));
}

// A message of several lines (the slow-adapter warning) must not throw the
// redrawn lines off: every line is prefixed and scrolls above them.
TEST_F(Board, AMessageOfSeveralLinesScrollsAboveThePortLines) {
  PortBoard board(m_file, true, Ports({"COM1", "COM2", "COM3"}));
  for (std::size_t port = 0; port < 3; ++port) board.Bar(port, "waiting");
  board.Message(1, "the latency timer is 16 ms\n  the udev rule:\n    ACTION==...");
  board.Bar(2, "block   5/108");
  EXPECT_EQ(Screen(Out()), (Rows{"COM2: the latency timer is 16 ms", "COM2:   the udev rule:",
                                 "COM2:     ACTION==...", "COM1: waiting", "COM2: ",
                                 "COM3: block   5/108"}));
}

TEST_F(Board, APortLineWiderThanTheTerminalIsCutNotWrapped) {
  PortBoard board(m_file, true, Ports({"COM1", "COM2"}));
  board.Bar(0, std::string(200, '#'));
  board.Bar(1, "waiting");
  board.Bar(0, std::string(200, '='));
  const Rows screen = Screen(Out());
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen[0], "COM1: " + std::string(79 - 6, '='));
  EXPECT_EQ(screen[1], "COM2: waiting");
}

TEST_F(Board, WithoutATerminalEveryLineIsPrefixedAndNoBarIsDrawn) {
  PortBoard board(m_file, false, Ports({"COM1", "/dev/ttyUSB0"}));
  board.Bar(0, "block   1/108");
  board.Message(1, "first\nsecond");
  board.Line(0, "block 1 written");
  board.Finish();
  EXPECT_EQ(Out(), "/dev/ttyUSB0: first\n/dev/ttyUSB0: second\nCOM1: block 1 written\n");
}

}  // namespace
}  // namespace fw::cli
