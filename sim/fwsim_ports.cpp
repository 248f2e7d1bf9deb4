#include "sim/fwsim_ports.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/serial/ports_folder_rule.h"
#include "sim/fwsim_options.h"

namespace fw::fwsim {

namespace {

// What a ports-folder entry points at once its simulator has ended: devpts
// names its terminals by number only, so no device ever has this name.
constexpr const char* kEndedSuffix = ".fwsim-ended";

// Where the tool looks for its COMn entries, as the serial layer finds it.
std::string PortsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0')
    home = env;
  else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
    home = user->pw_dir;
  return platform::PortsFolderFor(config != nullptr ? config : "", home);
}

// n of an entry named COMn in any case, as the tool reads them; 0 for any
// other name.
long ComNumber(const std::string& name) {
  return platform::ComEntryNumber(name).value_or(0);
}

bool MakeFolders(const std::string& folder, std::string& error) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/')
      continue;
    const std::string prefix = folder.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      error = Errno("mkdir " + prefix);
      return false;
    }
  }
  return true;
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = "refusing to replace " + link + ": it is not a symbolic link";
    return false;
  }
  if (!MakeFolders(ParentOf(link), error))
    return false;
  // A new link under a temporary name, then renamed over the old one: a
  // reader never finds the name missing.
  const std::string temp = link + ".fwsim-" + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    error = Errno("symlink " + temp);
    return false;
  }
  if (rename(temp.c_str(), link.c_str()) != 0) {
    error = Errno("rename " + temp + " to " + link);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
    unlink(link.c_str());
}

// "COM3" when `link` is the ports folder's entry for COM3, otherwise empty.
std::string PortsFolderName(const std::string& link) {
  const long number = ComNumber(BaseName(link));
  if (number == 0)
    return {};
  const std::string folder = RealPath(PortsFolder());
  if (folder.empty() || RealPath(ParentOf(link)) != folder)
    return {};
  return "COM" + std::to_string(number);
}

// Another entry for the same number under another case (com1 beside COM1):
// one an ended simulator kept is removed, since this one takes its place;
// any other, when it comes first in name order as the tool reads them,
// wins over `link`, and is returned.
std::string SettleOtherEntries(const std::string& link) {
  const std::string name = BaseName(link);
  const long number = ComNumber(name);
  const std::string folder = ParentOf(link);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return {};
  std::string winner;
  while (const dirent* entry = readdir(dir)) {
    const std::string other = entry->d_name;
    if (other == name || ComNumber(other) != number)
      continue;
    const std::string path = folder + "/" + other;
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    const std::string target = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    const std::string suffix = kEndedSuffix;
    if (target.size() > suffix.size() &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      unlink(path.c_str());
    } else if (other < name && (winner.empty() || other < BaseName(winner))) {
      winner = path;
    }
  }
  closedir(dir);
  return winner;
}

// A COMn entry outlives its simulator, so that the number is not handed to
// the next serial device while the simulator is gone. It is pointed at a
// name no device ever has rather than left on the pty: the kernel gives the
// pty's number to the next terminal or simulator that opens one, and the
// entry would then quietly stand for that. The name holds the entry's own
// (/dev/pts/5.COM1.fwsim-ended), so that two entries kept by simulators
// that had the same pty one after the other are still two devices. Left
// alone when another fwsim has taken the entry meanwhile.
void KeepEntry(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || std::string(buffer, static_cast<std::size_t>(n)) != target)
    return;
  std::string ignored;
  if (!MakeLink(link, target + "." + BaseName(link) + kEndedSuffix, ignored))
    unlink(link.c_str());
}
}  // namespace fw::fwsim
