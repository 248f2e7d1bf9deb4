#pragma once

#include <QString>
#include <optional>

namespace fw::platform {

// Who may open a device, and where the user stands, when opening it was
// refused for lack of permission.
struct DeviceAccess {
  QString owner;      // user name, or the number when it has no name
  QString group;      // group name, or the number
  unsigned mode = 0;  // permission bits, e.g. 0660
  QString user;       // the user who tried
  bool user_is_owner = false;
  // The user is a member of the device's group in the group database
  // (/etc/group), as a listed member or by primary group.
  bool group_listed = false;
  // This process has the device's group: membership is taken at login, so
  // one added since counts only after the next.
  bool group_in_session = false;
};

// What follows ": permission denied" in the port's open error: the command
// that helps when it is the serial group the user lacks, "log out and in
// again" when the user joined it since this login, otherwise the device's
// owner, group and mode.
QString PermissionDeniedText(const DeviceAccess& access);

// The device's owner, group and mode and this process's user and groups;
// absent when the device cannot be looked at. The system's own lookups.
std::optional<DeviceAccess> LookUpDeviceAccess(const QString& device);

}  // namespace fw::platform
