// --help against the command line it describes, on every system: Windows
// has no manual page, so there the help is all the documentation at hand.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>

#include "cli/options.h"
#include "station/exit_codes.h"

namespace fw::cli {
namespace {

// Every option the parser takes, with a value where it wants one.
struct OptionCase {
  const char* option;
  // Null for an option that stands alone; the first test then passes the option with nothing after
  // it.
  const char* value;
};
// Both directions are checked against this table, so an option that opens an indented help line
// needs a row here too, or TheParserTakesEveryOptionItNames fails.
constexpr OptionCase kOptions[] = {
    {"--port", "COM1"},
    {"--baud", "9600"},
    {"--step-sleep", "5"},
    {"--list", nullptr},
    {"--trace", nullptr},
    {"--json", nullptr},
    {"--loop", nullptr},
    {"--wake-timeout", "2"},
    {"--help", nullptr},
    {"-h", nullptr},
    {"--version", nullptr},
    {"-V", nullptr},
    {"--format", "hex"},
    {"--base", "0x100"},
    {"--strict", nullptr},
    {"--dry-run", nullptr},
    {"--record", "sqlite:r.sqlite"},
    {"--station", "bench-1"},
    {"--operator", "kim"},
    {"--serial", "0x800:u32le"},
    {"--serial-start", "5"},
    {"--serial-pool", "fw"},
    {"--serial-lease", "10"},
    {"--serial-list", "macs.txt"},
    {"--serial-overwrite", nullptr},
    {"--present", "!DCD"},
    {"--reset", "DTR"},
    {"--boot-expect", "crc={image-crc32}"},
    {"--boot-timeout", "2"},
    {"--boot-baud", "9600"},
    // fwflash records' own.
    {"--since", "2026-05-04"},
    {"--image", "fw.bin"},
    {"--sync", nullptr},
};

// Compares the whole spelling, case included: "-V" is found, "-v" is not.
bool ParserKnows(const QString& option) {
  for (const OptionCase& c : kOptions) {
    if (option == QLatin1String(c.option))
      return true;
  }
  return false;
}

TEST(HelpText, NamesEveryOptionTheParserTakes) {
  const QString help = HelpText();
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.option);
    // The option has to follow a line start, space, comma or opening bracket, so "-h" is not found
    // inside "--help", where a dash precedes it. The closing \b rejects a longer word, such as
    // "--ports" for "--port".
    EXPECT_TRUE(help.contains(QRegularExpression(
        QStringLiteral("(^|[ ,\\[])%1\\b").arg(QRegularExpression::escape(c.option)),
        QRegularExpression::MultilineOption)));
    QStringList arguments{"fwflash", c.option};
    if (c.value != nullptr)
      arguments << c.value;
    // A known option is never a usage error of its own; the missing port or
    // image may be.
    const Parsed parsed = ParseCommandLine(arguments);
    EXPECT_FALSE(parsed.usage_error.contains("Unknown option")) << parsed.usage_error.toStdString();
  }
}

TEST(HelpText, TheParserTakesEveryOptionItNames) {
  // Takes just the first spelling on an indented line: "  -h, --help" gives "-h", because the
  // comma ends the capture.
  const QRegularExpression option(QStringLiteral("^\\s+(-[-A-Za-z]+)"),
                                  QRegularExpression::MultilineOption);
  std::set<QString> named;
  for (auto it = option.globalMatch(HelpText()); it.hasNext();) {
    const QString name = it.next().captured(1).section(',', 0, 0);
    named.insert(name);
    EXPECT_TRUE(ParserKnows(name)) << name.toStdString();
    // No value follows the name, so an option that wants one may still report a usage error; what
    // counts is that the error is not about an unknown option.
    EXPECT_EQ(ParseCommandLine({"fwflash", name}).usage_error.contains("Unknown option"), false)
        << name.toStdString();
  }
  // Without a minimum, a change of layout that left the pattern nothing to match would pass with
  // the loop never run. The set counts a repeated name once.
  EXPECT_GE(named.size(), 8u) << "the options are listed one a line";
}

TEST(HelpText, SlashQuestionMarkAsksForItAsOnWindows) {
  // Alone, and between a complete option and an image name, where help still has to win over the
  // rest of the line.
  for (const QStringList& arguments :
       {QStringList{"fwflash", "/?"}, QStringList{"fwflash", "--port", "COM1", "/?", "x.bin"}}) {
    EXPECT_EQ(ParseCommandLine(arguments).action, Parsed::Action::Help)
        << arguments.join(' ').toStdString();
  }
}

TEST(HelpText, GivesEveryExitStatus) {
  const QString help = HelpText();
  for (const int code :
       {station::kExitDone, station::kExitFailed, station::kExitOpenRefused, station::kExitStopped,
        station::kExitUsage, station::kExitImage, station::kExitPort}) {
    // The line must start with two spaces, the number and another space; that last space keeps a
    // status of 1 from being satisfied by a line for 10.
    EXPECT_TRUE(help.contains(QRegularExpression(QStringLiteral("^  %1 ").arg(code),
                                                 QRegularExpression::MultilineOption)))
        << code;
  }
}

}  // namespace
}  // namespace fw::cli
