// The fixture's lines as settings and as a switch read sample by sample.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "station/line_settings.h"
#include "station/presence.h"

namespace fw::station {
namespace {

using platform::ModemLine;

// Feeds values straight into the two pieces that handle a fixture's lines: ApplyLineSettings,
// which turns a key and its text into a line and a sense, and PresenceDebounce, which turns a
// stream of samples into a settled state. The first test is a table of accepted and refused
// values. The second keeps one debounce through all its feeds, so the order of its expectations
// matters.
TEST(FixtureLines, SettingsNameALineOfTheRightDirection) {
  struct Case {
    const char* key;
    const char* value;
    std::optional<ModemLine> line;  // nullopt: refused
    bool inverted;
  };
  for (const Case& c :
       {Case{"present", "DSR", ModemLine::Dsr, false},
        Case{"present", "!dcd", ModemLine::Dcd, true},
        Case{"present", " RI ", ModemLine::Ri, false},
        Case{"present", "CTS", ModemLine::Cts, false}, Case{"present", "DTR", std::nullopt, false},
        Case{"present", "", std::nullopt, false}, Case{"reset", "RTS", ModemLine::Rts, false},
        Case{"reset", "!DTR", ModemLine::Dtr, true}, Case{"reset", "DSR", std::nullopt, false},
        Case{"reset", "!", std::nullopt, false}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    LineSettings settings;
    const std::optional<QString> error =
        ApplyLineSettings({{QString::fromLatin1(c.key), QString::fromLatin1(c.value)}}, settings);
    // Picked by the row's key, so a value stored under the other key leaves this one empty and
    // fails the check below.
    const std::optional<platform::LineSense>& sense =
        std::string(c.key) == "present" ? settings.present : settings.reset;
    if (!c.line) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->startsWith(QStringLiteral("--%1 needs an").arg(c.key)))
          << error->toStdString();
      continue;
    }
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_TRUE(sense);
    EXPECT_EQ(sense->line, *c.line);
    EXPECT_EQ(sense->inverted, c.inverted);
  }
}

// A bouncing switch settles only after kSteadySamples equal readings; a
// single stray reading changes nothing.
TEST(FixtureLines, TheSwitchSettlesAfterSteadyReadings) {
  PresenceDebounce debounce;
  const auto feed = [&](std::vector<bool> readings) {
    std::optional<bool> settled;
    for (bool r : readings) settled = debounce.Sample(r);
    return settled;
  };
  // Ends in two equal readings, one short of settling; the single true fed next is the third in a
  // row.
  EXPECT_EQ(feed({true, false, true, true}), std::nullopt);
  EXPECT_EQ(feed({true}), true);
  // The stray true breaks the run of falses, so the two at the end leave the old state standing
  // until the next feed adds a third.
  EXPECT_EQ(feed({false, true, false, false}), true);
  EXPECT_EQ(feed({false}), false);
  EXPECT_EQ(feed({true}), false);
}

}  // namespace
}  // namespace fw::station
