#include "sim/fwsim_line.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sim/fwsim_options.h"

namespace fw::fwsim {

namespace {

// A signal only writes one byte here; the loop polls the other end, so a
// stop wakes it at once and the exit path runs outside the handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int SignalFd() {
  return g_signal_pipe[0];
}

bool InstallSignals(std::string& error) {
  if (pipe(g_signal_pipe) != 0) {
    error = Errno("pipe");
    return false;
  }
  for (int fd : g_signal_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

bool OpenLine(Line& line, std::string& error) {
  line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.master < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char name[256];
  if (grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
      ptsname_r(line.master, name, sizeof name) != 0) {
    error = Errno("pseudo-terminal set-up");
    return false;
  }
  line.path = name;
  line.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.slave < 0) {
    error = Errno("open " + line.path);
    return false;
  }
  // Raw, so every byte value passes unchanged and nothing is echoed back.
  termios tio{};
  if (tcgetattr(line.slave, &tio) != 0) {
    error = Errno("tcgetattr");
    return false;
  }
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(line.slave, TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr");
    return false;
  }
  fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
  return true;
}

void CloseLine(Line& line) {
  if (line.master >= 0)
    close(line.master);
  if (line.slave >= 0)
    close(line.slave);
  line.master = line.slave = -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Nanosecond resolution: a timeout rounded up to whole ms would add about
// 1 ms to every paced byte burst, 6% of a whole download at 115200 baud.
timespec PollTimeout(TimePoint now, TimePoint next) {
  const long long ns = next <= now ? 0 : std::chrono::duration_cast<Nanos>(next - now).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000LL),
                  static_cast<long>(ns % 1'000'000'000LL)};
}
}  // namespace fw::fwsim
