#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace fw::platform {

// The text as the report shows it: a period is appended when the last
// character comes after '.' in character-code order, as a letter does, so
// "... value" ends in a period and "... denied." or "(5)" are kept as they are.
QString ReportText(const QString& message);

// What a message box's title bar holds besides the title: the icon, the
// close button and their margins, as Windows 10 and 11 draw them at 100 %
// (px, scaled with the box like the rest).
inline constexpr int kTitleBarChromePx = 120;

// Makes `box` at least as wide as its title needs, which the system's
// message box does not: a box with a short text would cut "Warning" to
// ". ". Call before showing it.
void FitTitle(QMessageBox& box);

// The default error report: a modal box with an error icon and the text;
// the program goes on afterwards.
void ShowErrorReport(QWidget* parent, const QString& message);

// Runs a handler so that no exception leaves a Qt slot: whatever escapes it
// goes to `report` (ShowErrorReport when empty). Returns false when something
// escaped.
using ErrorSink = std::function<void(const QString& message)>;
bool RunHandler(QWidget* parent, const std::function<void()>& handler,
                const ErrorSink& report = {});

}  // namespace fw::platform
