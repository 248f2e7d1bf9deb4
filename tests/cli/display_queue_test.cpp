// The hand-over from the ports to stderr when nobody reads stderr: a port
// never waits, and what waits for the reader stays bounded.
#include "cli/display_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "small_pipe.h"

namespace fw::cli {
namespace {

using std::chrono::milliseconds;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++count;
  return count;
}

TEST(DisplayQueue, PortsNeverWaitForAStalledReaderAndWhatWaitsIsBounded) {
  SmallPipe pipe;
  const std::vector<PortTarget> ports = {{"COM1", {}, {}, {}, {}, false},
                                         {"COM2", {}, {}, {}, {}, false}};
  DisplayQueue display(pipe.Out(), /*tty=*/true, ports);
  const std::string filler(100, 'x');
  const auto start = std::chrono::steady_clock::now();
  // Far more than the pipe holds: the writer blocks, the ports go on.
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i) {
    display.Line(0, "line " + std::to_string(i) + " " + filler);
    display.Bar(1, "bar " + std::to_string(i));
  }
  display.Message(0, "the last word");
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000)) << "a port waited";

  const std::string shown = pipe.ReadAll();
  ASSERT_TRUE(display.Drain(std::chrono::steady_clock::now() + milliseconds(2000)));
  const std::string rest = shown + pipe.ReadAll();
  // The newest lines and message come through; of the backlog, only a
  // bounded tail, with a note of how much was dropped.
  EXPECT_NE(rest.find("line " + std::to_string(kLines - 1) + " "), std::string::npos);
  EXPECT_NE(rest.find("the last word"), std::string::npos);
  EXPECT_NE(rest.find(" lines were not shown: stderr was not read meanwhile"), std::string::npos);
  EXPECT_LT(Count(rest, "COM1: line "), static_cast<std::size_t>(kLines) / 2);
  // Latest-wins: the other port's bar shows its last state, not thousands.
  EXPECT_NE(rest.find("bar " + std::to_string(kLines - 1)), std::string::npos);
  EXPECT_LT(Count(rest, "COM2: bar "), static_cast<std::size_t>(kLines) / 2);
}

}  // namespace
}  // namespace fw::cli
