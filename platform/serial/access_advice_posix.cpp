// The device's ownership and the user's groups on POSIX systems.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <vector>

#include "platform/serial/access_advice.h"

namespace fw::platform {

namespace {

// A uid without an account entry comes back as its number, so 1001 gives "1001".
QString UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

bool InSession(gid_t gid) {
  // POSIX leaves open whether getgroups reports the effective group, so it is checked on its own.
  if (getegid() == gid)
    return true;
  // A size of 0 asks only for the count; should the second call fail, its -1 skips the loop and
  // the answer is false.
  const int count = getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid)
      return true;
  }
  return false;
}

}  // namespace

std::optional<DeviceAccess> LookUpDeviceAccess(const QString& device) {
  struct stat st {};
  if (stat(QFile::encodeName(device).constData(), &st) != 0)
    return std::nullopt;
  DeviceAccess access;
  access.owner = UserName(st.st_uid);
  access.mode = st.st_mode & 07777;
  access.user_is_owner = st.st_uid == geteuid();
  // getpwuid may reuse one static entry, so the owner's name is copied out above before this call;
  // another lookup while `user` is in use could overwrite it.
  const passwd* user = getpwuid(geteuid());
  access.user =
      user != nullptr ? QString::fromLocal8Bit(user->pw_name) : QString::number(geteuid());
  const group* entry = getgrgid(st.st_gid);
  access.group =
      entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(st.st_gid);
  // The group's member list usually omits users who have it as their primary group.
  if (user != nullptr && user->pw_gid == st.st_gid)
    access.group_listed = true;
  if (entry != nullptr && user != nullptr) {
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
      if (qstrcmp(*member, user->pw_name) == 0)
        access.group_listed = true;
    }
  }
  access.group_in_session = InSession(st.st_gid);
  return access;
}

}  // namespace fw::platform
