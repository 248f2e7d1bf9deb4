/*
 * Converts modem lines to and from their text form. LineName holds the one set of spellings, so
 * what LineSenseText writes, ParseLineSense reads back when asked for that line's direction.
 */
#include "platform/serial/modem_line.h"

#include <array>

namespace fw::platform {
namespace {

// ParseLineSense finds only lines listed here; a new ModemLine value needs an entry as well as a
// case in LineName.
constexpr std::array<ModemLine, 6> kLines{ModemLine::Dtr, ModemLine::Rts, ModemLine::Dsr,
                                          ModemLine::Cts, ModemLine::Dcd, ModemLine::Ri};

}  // namespace

const char* LineName(ModemLine line) {
  switch (line) {
    case ModemLine::Dtr:
      return "DTR";
    case ModemLine::Rts:
      return "RTS";
    case ModemLine::Dsr:
      return "DSR";
    case ModemLine::Cts:
      return "CTS";
    case ModemLine::Dcd:
      return "DCD";
    case ModemLine::Ri:
      return "RI";
  }
  return "?";
}

bool IsInput(ModemLine line) {
  return line != ModemLine::Dtr && line != ModemLine::Rts;
}

std::optional<LineSense> ParseLineSense(const QString& text, bool input) {
  QString name = text.trimmed();
  const bool inverted = name.startsWith(QLatin1Char('!'));
  // Trimming came before the sign was looked for, so " !dcd " parses, while "! dcd" keeps its
  // inner space and matches no name.
  if (inverted)
    name.remove(0, 1);
  for (ModemLine line : kLines) {
    if (name.compare(QLatin1String(LineName(line)), Qt::CaseInsensitive) == 0 &&
        IsInput(line) == input)
      return LineSense{line, inverted};
  }
  return std::nullopt;
}

QString LineSenseText(const LineSense& sense) {
  return (sense.inverted ? QStringLiteral("!") : QString()) + QLatin1String(LineName(sense.line));
}

}  // namespace fw::platform
