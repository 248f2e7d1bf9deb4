// The download procedure over the bare pseudo-terminal: no Qt, no lock
// file, no search for other holders, no threads and nothing printed during
// the run. What it takes beside the wire's floor is what the pty and the
// simulator cost any client; fwflash's time beside it is fwflash's own.
//
//   fwbench_raw_client PORT IMAGE
//
// IMAGE is a raw binary (its offsets are the addresses); the run takes no
// step pauses. Prints one summary line with fwflash's field names for what
// the benchmark's floor needs (result, wake_tries, blocks_written, tx_bytes,
// rx_bytes, sleeps, seconds, step_sleep) and exits 0 only when the run
// ended done.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "download/download.h"
#include "link/command_link.h"
#include "link/seam.h"
#include "download/wire_seam.h"

namespace {

class RawSeam : public fw::LinkSeam {
 public:
  explicit RawSeam(int fd) : m_fd(fd) {}
  void Attach(fw::CommandLink& link) { m_link = &link; }

  void Send(const fw::Bytes& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd out{m_fd, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      if (n < 0)
        throw fw::PortError(std::string("write: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
  }

  std::uint8_t TakeByte() override {
    if (m_taken >= m_received)
      throw fw::PortError("no byte waiting");
    return m_buffer[m_taken++];
  }

  // One poll and one read, as a station port waits.
  void PumpStep(fw::TimePoint wait_until) override {
    const fw::TimePoint now = Now();
    const auto ms = wait_until > now ? std::chrono::ceil<fw::Millis>(wait_until - now).count() : 0;
    pollfd in{m_fd, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>(ms));
    if (ready <= 0 || !(in.revents & POLLIN))
      return;
    const ssize_t n = read(m_fd, m_buffer, sizeof m_buffer);
    if (n <= 0)
      return;
    m_received = static_cast<std::size_t>(n);
    m_taken = 0;
    m_link->ApdComPort1Trigger(fw::kMsgDataAvailable, static_cast<std::uint16_t>(n));
  }

  fw::TimePoint Now() override { return fw::SteadyClock::now(); }
  void Sleep(fw::Millis duration) override { std::this_thread::sleep_for(duration); }

 private:
  const int m_fd;
  fw::CommandLink* m_link = nullptr;
  std::uint8_t m_buffer[4096];
  std::size_t m_received = 0;
  std::size_t m_taken = 0;
};

class NoControls : public fw::DownloadControls {
 public:
  void SetDownloadEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  void SetBarMax(int max) override { m_max = max; }
  int BarMax() const override { return m_max; }
  void SetBarPosition(int position) override { m_position = position; }
  int BarPosition() const override { return m_position; }
  void SetBarVisible(bool) override {}
  void ShowFailed() override {}

 private:
  int m_max = 0;
  int m_position = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT IMAGE\n", argv[0]);
    return 64;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const fw::Bytes image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file.is_open() || image.empty()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
    return 66;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 74;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);

  RawSeam seam(fd);
  // fwflash's own counter in front, so that both count alike.
  fw::WireSeam wire(seam);
  fw::CommandLink link(wire);
  seam.Attach(link);
  NoControls controls;
  std::uint8_t stop = 0;
  int sync_pos = 0;
  fw::DownloadContext ctx{link, image, stop, controls, sync_pos};
  ctx.step_sleep = fw::Millis(0);
  const fw::TimePoint start = seam.Now();
  fw::DownloadResult result;
  try {
    result = fw::RunDownload(ctx);
  } catch (const fw::PortError& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 74;
  }
  const double seconds = std::chrono::duration<double>(seam.Now() - start).count();
  const fw::WireCounts& counts = wire.Counts();
  // Every data block goes as its pieces; blank ones send none.
  const int blocks = counts.pieces / (fw::kBlockSize / fw::kPieceSize);
  std::printf(
      "result=%s wake_tries=%d blocks_written=%d tx_bytes=%llu rx_bytes=%llu sleeps=%d "
      "seconds=%.3f step_sleep=0\n",
      result.exit == fw::DownloadExit::Done ? "done" : "failed", counts.wake_bytes, blocks,
      static_cast<unsigned long long>(counts.sent_bytes),
      static_cast<unsigned long long>(counts.received_bytes), counts.sleeps, seconds);
  close(fd);
  return result.exit == fw::DownloadExit::Done ? 0 : 1;
}
