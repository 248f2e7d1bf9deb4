#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace fw::test {

// Another program that has `device` open for reading and writing with a
// plain open(), taking no lock file, as a terminal program or a stray `cat`
// would, until this is destroyed (then it is killed by its own pid).
class PlainHolder {
 public:
  explicit PlainHolder(const std::string& device) {
    // The shell opens the device before it says so; exec keeps the pid and
    // the descriptor.
    m_child.Start("/bin/sh", {"-c", "exec 3<>\"$0\" && echo open && exec sleep 3600", device});
    m_child.Read(ChildProcess::Clock::now() + std::chrono::seconds(10), [this] { return Ok(); });
  }

  // The device is open in the child.
  bool Ok() const { return m_child.Out().find("open\n") != std::string::npos; }
  pid_t Pid() const { return m_child.Pid(); }
  // "pid 1234)": how a message that names the holder ends; the program name
  // before it is the shell's or sleep's, depending on the moment.
  std::string NamedPid() const { return "pid " + std::to_string(Pid()) + ")"; }

 private:
  ChildProcess m_child;
};

}  // namespace fw::test
