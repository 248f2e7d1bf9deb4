#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace fw::cli {

using std::chrono::milliseconds;

// A pipe that holds at most a page, written through a FILE as stderr is.
class SmallPipe {
 public:
  SmallPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    m_read = fds[0];
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    m_out = fdopen(fds[1], "w");
    setvbuf(m_out, nullptr, _IONBF, 0);
  }
  ~SmallPipe() {
    std::fclose(m_out);
    CloseRead();
  }
  // The reader goes away: writes fail with EPIPE from here.
  void CloseRead() {
    if (m_read >= 0)
      close(m_read);
    m_read = -1;
  }
  std::FILE* Out() const { return m_out; }
  // Everything written until the writer is idle for `quiet`.
  std::string ReadAll(milliseconds quiet = milliseconds(300)) {
    fcntl(m_read, F_SETFL, O_NONBLOCK);
    std::string text;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
      char buffer[4096];
      const ssize_t n = read(m_read, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        last = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(milliseconds(5));
      }
    }
    return text;
  }

 private:
  int m_read = -1;
  std::FILE* m_out = nullptr;
};

}  // namespace fw::cli
