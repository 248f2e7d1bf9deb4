/*
 * Turns the facts gathered about a device into one sentence of advice, asking the system nothing
 * itself. The cases run from the narrowest remedy to none: a stale login session, a missing group
 * membership, then the bare ownership and mode.
 */
#include "platform/serial/access_advice.h"

namespace fw::platform {

namespace {

// The group Debian and its kin give serial devices; joining it is the
// usual fix, and safe to advise.
const QString kSerialGroup = QStringLiteral("dialout");

constexpr unsigned kGroupReadWrite = 0060;

}  // namespace

QString PermissionDeniedText(const DeviceAccess& access) {
  // Both bits have to be set: 0660 leaves 0060 and passes, 0640 leaves 0040 and does not.
  const bool group_may = (access.mode & kGroupReadWrite) == kGroupReadWrite;
  // The system judges an owner by the owner bits alone, so group advice would not help one.
  if (group_may && !access.user_is_owner && access.group_listed && !access.group_in_session)
    return QStringLiteral(
               "permission denied: %1 is in the group %2, but this login session is not yet; "
               "log out and in again")
        .arg(access.user, access.group);
  if (group_may && !access.user_is_owner && access.group == kSerialGroup && !access.group_listed)
    return QStringLiteral(
               "permission denied: the device belongs to the group %1, which %2 is not in; run "
               "sudo usermod -aG %1 %2, then log out and in again")
        .arg(access.group, access.user);
  return QStringLiteral(
             "permission denied: the device belongs to %1:%2 with mode %3, which does not let %4 "
             "read and write it")
      .arg(access.owner, access.group)
      .arg(access.mode & 07777, 4, 8, QLatin1Char('0'))
      .arg(access.user);
}

}  // namespace fw::platform
