// Without a terminal or console (a pipe, a file) the progress comes as plain
// lines: no redrawing, and no width to fit.

#include "cli/console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fw::cli {
namespace {

TEST(ConsoleOutput, AFileGetsPlainLines) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    const ConsoleOutput console(file);
    EXPECT_FALSE(console.Redraws());
    EXPECT_FALSE(ConsoleColumns(file));
  }
  std::fclose(file);
}

}  // namespace
}  // namespace fw::cli
