/* Test-only LD_PRELOAD library for running the Windows programs under wine
 * against a simulator's pseudo-terminal. wine's serial code asks the kernel
 * for the modem lines on every event wait, and a pty slave answers those
 * ioctls with ENOTTY, which wine turns into an aborted wait. Where the kernel
 * says ENOTTY on a pty slave, this library answers instead, as a cable with
 * no handshake wires would: the lines the program sets read back, CTS and DSR
 * stay up, no line ever changes. Every other ioctl, and every other file,
 * goes to the kernel untouched. Never shipped.
 *
 * The Linux suite loads it into fwflash to play a fixture's lines: with
 * FWTOOL_FAKE_MODEM_INPUTS naming a file, the input lines up are the names
 * in that file (DSR CTS DCD RI), read afresh at every look; with
 * FWTOOL_FAKE_MODEM_LOG naming a file, each change of the output lines is
 * appended to it as a line "DTR=1 RTS=0". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* The lines each descriptor has set; a pty slave of a test has a small
 * descriptor number, and one beyond the table just reads the default. */
enum { tracked_fds = 1024 };
static int set_lines[tracked_fds];
static unsigned char seen[tracked_fds];
static const int input_lines = TIOCM_CTS | TIOCM_DSR;
static const int output_lines = TIOCM_DTR | TIOCM_RTS;

static ioctl_fn real_ioctl(void)
{
  static ioctl_fn real;
  if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  return real;
}

/* UNIX98 pty slaves have the majors 136 to 143 on Linux. */
static int is_pty_slave(int fd)
{
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

/* The input lines up: CTS and DSR, or those the inputs file names. */
static int inputs(void)
{
  const char *path = getenv("FWTOOL_FAKE_MODEM_INPUTS");
  if (!path) return input_lines;
  char text[128] = {0};
  FILE *file = fopen(path, "r");
  if (!file) return 0;
  size_t n = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[n] = 0;
  int lines = 0;
  if (strstr(text, "DSR")) lines |= TIOCM_DSR;
  if (strstr(text, "CTS")) lines |= TIOCM_CTS;
  if (strstr(text, "DCD")) lines |= TIOCM_CAR;
  if (strstr(text, "RI")) lines |= TIOCM_RNG;
  return lines;
}

static int lines_of(int fd)
{
  if (fd < 0 || fd >= tracked_fds) return output_lines | inputs();
  if (!seen[fd]) {
    seen[fd] = 1;
    set_lines[fd] = output_lines;
  }
  return set_lines[fd] | inputs();
}

static void store_lines(int fd, int lines)
{
  if (fd < 0 || fd >= tracked_fds) return;
  const int before = seen[fd] ? set_lines[fd] : output_lines;
  seen[fd] = 1;
  set_lines[fd] = lines & output_lines;
  const char *path = getenv("FWTOOL_FAKE_MODEM_LOG");
  if (!path || before == set_lines[fd]) return;
  FILE *log = fopen(path, "a");
  if (!log) return;
  fprintf(log, "DTR=%d RTS=%d\n", (set_lines[fd] & TIOCM_DTR) != 0, (set_lines[fd] & TIOCM_RTS) != 0);
  fclose(log);
}

/* No line of a pty ever changes, so a wait for a change lasts until the
 * other side hangs up, as a real wait would on an idle cable. Polled in
 * 100 ms steps so the caller's thread can still be ended. */
static int wait_for_hangup(int fd)
{
  for (;;) {
    struct pollfd p = {fd, 0, 0};
    int n = poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      errno = EIO;
      return -1;
    }
  }
}

static int answer(int fd, unsigned long request, void *arg)
{
  int *value = arg;
  switch (request) {
  case TIOCMGET:
    *value = lines_of(fd);
    return 0;
  case TIOCMSET:
    store_lines(fd, *value);
    return 0;
  case TIOCMBIS:
    store_lines(fd, lines_of(fd) | *value);
    return 0;
  case TIOCMBIC:
    store_lines(fd, lines_of(fd) & ~*value);
    return 0;
  case TIOCMIWAIT:
    return wait_for_hangup(fd);
  case TIOCGICOUNT:
    memset(arg, 0, sizeof(struct serial_icounter_struct));
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

int ioctl(int fd, unsigned long request, ...)
{
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);

  int rc = real_ioctl()(fd, request, arg);
  if (rc == 0 || errno != ENOTTY) return rc;
  switch (request) {
  case TIOCMGET:
  case TIOCMSET:
  case TIOCMBIS:
  case TIOCMBIC:
  case TIOCMIWAIT:
  case TIOCGICOUNT:
    if (is_pty_slave(fd)) return answer(fd, request, arg);
  }
  errno = ENOTTY;
  return -1;
}
