/*
 * Checks the full text a user gets when opening a serial device is refused, for different owners,
 * groups, modes and memberships. Each row builds a DeviceAccess by hand and compares the text of
 * PermissionDeniedText with it word for word, so no real device or account is involved. The advice
 * goes from a command for joining the group, through logging in again, to the bare facts where
 * neither would help.
 */
#include "platform/serial/access_advice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace fw::platform {
namespace {

// One device as the user meets it, and the whole message expected for it.
struct AdviceCase {
  const char* name;
  DeviceAccess access;
  const char* expected;
};

void PrintTo(const AdviceCase& c, std::ostream* os) {
  *os << c.name;
}

// The flags come in another order than in DeviceAccess, where is_owner stands before listed and
// in_session; here it is last so that it can default to false. Modes are octal literals and need
// their leading 0.
DeviceAccess Access(const char* owner, const char* group, unsigned mode, bool listed,
                    bool in_session, bool is_owner = false) {
  // The user is alice in every row, which is why the expected texts name her.
  return {owner, group, mode, QStringLiteral("alice"), is_owner, listed, in_session};
}

class PermissionAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(PermissionAdviceTest, FitsTheDeviceAndTheUser) {
  const AdviceCase& c = GetParam();
  // The whole text is compared, so any change of wording has to be made in the rows as well.
  EXPECT_EQ(PermissionDeniedText(c.access).toStdString(), c.expected);
}

// The middle digit of the mode is the group's: 6 lets it read and write, 2 in 0620 only write. A
// group listed for the user but missing from the session leads to the advice to log in again,
// provided the mode gives that group access; dialout with 0600 does not. In the last row the group
// digit is 6 and alice is in the group, but on Unix the owner's digit alone counts for the owner,
// and it is 0.
INSTANTIATE_TEST_SUITE_P(
    Devices, PermissionAdviceTest,
    ::testing::Values(
        AdviceCase{"serial_group_not_joined", Access("root", "dialout", 0660, false, false),
                   "permission denied: the device belongs to the group dialout, which alice is "
                   "not in; run sudo usermod -aG dialout alice, then log out and in again"},
        AdviceCase{"serial_group_joined_since_login", Access("root", "dialout", 0660, true, false),
                   "permission denied: alice is in the group dialout, but this login session is "
                   "not yet; log out and in again"},
        AdviceCase{"any_group_joined_since_login", Access("root", "uucp", 0660, true, false),
                   "permission denied: alice is in the group uucp, but this login session is "
                   "not yet; log out and in again"},
        // Joining a group the mode gives nothing would not help.
        AdviceCase{"root_only", Access("root", "root", 0600, false, false),
                   "permission denied: the device belongs to root:root with mode 0600, which "
                   "does not let alice read and write it"},
        AdviceCase{"serial_group_without_group_access",
                   Access("root", "dialout", 0600, true, false),
                   "permission denied: the device belongs to root:dialout with mode 0600, which "
                   "does not let alice read and write it"},
        // Only the serial group is worth advising; another group is named.
        AdviceCase{"other_group_not_joined", Access("root", "plugdev", 0660, false, false),
                   "permission denied: the device belongs to root:plugdev with mode 0660, which "
                   "does not let alice read and write it"},
        // In the group and this session already: something else (an ACL,
        // a security module) refuses, so the facts are all that helps.
        AdviceCase{"in_the_group_and_the_session", Access("root", "dialout", 0660, true, true),
                   "permission denied: the device belongs to root:dialout with mode 0660, which "
                   "does not let alice read and write it"},
        // Another user's pseudo-terminal, such as their simulator.
        AdviceCase{"another_users_terminal", Access("bob", "tty", 0620, false, false),
                   "permission denied: the device belongs to bob:tty with mode 0620, which does "
                   "not let alice read and write it"},
        AdviceCase{"own_device_without_rights", Access("alice", "dialout", 0060, true, true, true),
                   "permission denied: the device belongs to alice:dialout with mode 0060, which "
                   "does not let alice read and write it"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::platform
