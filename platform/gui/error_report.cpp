#include "platform/gui/error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "platform/gui/fresh_keys.h"

namespace fw::platform {

QString ReportText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.'))
    return message + QLatin1Char('.');
  return message;
}

void ShowErrorReport(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  ReportText(message), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ErrorReport"));
  const FreshKeysOnly fresh_keys(&box);
  box.exec();
}

bool RunHandler(QWidget* parent, const std::function<void()>& handler, const ErrorSink& report) {
  const auto show = [&](const QString& message) {
    if (report)
      report(message);
    else
      ShowErrorReport(parent, message);
  };
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    show(QString::fromStdString(error.what()));
  } catch (...) {
    show(QStringLiteral("Unknown error"));
  }
  return false;
}

}  // namespace fw::platform
