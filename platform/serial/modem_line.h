#pragma once

// The modem lines a fixture wires to the tool: a board-present switch on an
// input, a target's reset on an output.

#include <QString>
#include <optional>

namespace fw::platform {

enum class ModemLine { Dtr, Rts, Dsr, Cts, Dcd, Ri };

// A line and the level that means "yes" on it: asserted, or with
// `inverted` not asserted (a switch to ground, a reset through a
// transistor). Written "DCD" or "!DCD".
struct LineSense {
  ModemLine line = ModemLine::Dcd;
  bool inverted = false;
};

const char* LineName(ModemLine line);
bool IsInput(ModemLine line);
// "DCD", "!dcd" ...; nullopt for anything else or a line of the other
// direction than `input` asks for.
std::optional<LineSense> ParseLineSense(const QString& text, bool input);
QString LineSenseText(const LineSense& sense);

}  // namespace fw::platform
