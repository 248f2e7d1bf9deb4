#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace fw::platform {

// The text as the report shows it: a period is appended when the last
// character comes after '.' in character-code order, as a letter does, so
// "... value" ends in a period and "... denied." or "(5)" are kept as they are.
QString ReportText(const QString& message);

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
