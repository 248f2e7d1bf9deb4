#include "platform/gui/error_report.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <exception>

#include "platform/gui/fresh_keys.h"

namespace fw::platform {

QString ReportText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.'))
    return message + QLatin1Char('.');
  return message;
}

void FitTitle(QMessageBox& box) {
  // QMessageBox sizes itself from its layout and ignores resize(); a spacer
  // across the layout's last row sets the least width. The title bar's font
  // is the system's, near the box's own.
  const int width =
      QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle()) +
      kTitleBarChromePx;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void ShowErrorReport(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  ReportText(message), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ErrorReport"));
  FitTitle(box);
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
