#include "platform/gui/open_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace fw::platform {

QStringList OpenDialog::NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // Qt takes the patterns from the parentheses; several are separated by
    // ';' in the pair form and by spaces in Qt's.
    const QString patterns = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ');
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return filters;
}

QString OpenDialog::BareExtension(const QString& default_ext) {
  QString ext = default_ext;
  if (ext.startsWith(QLatin1String("*")))
    ext.remove(0, 1);
  if (ext.startsWith(QLatin1String(".")))
    ext.remove(0, 1);
  return ext;
}

std::optional<QString> OpenDialog::RunQtDialog(const OpenDialog& dialog, QWidget* parent) {
  QFileDialog box(parent);
  box.setObjectName(QStringLiteral("OpenDialog1"));
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(dialog.Options.testFlag(ofFileMustExist) ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
  // Qt's dialog has no read-only check box unless asked for one, and it
  // always insists on an existing folder; only sizing needs to be set.
  box.setSizeGripEnabled(dialog.Options.testFlag(ofEnableSizing));
  // The description alone is shown, "*.bin", as the filter gives it; Qt
  // would add the patterns in parentheses behind it.
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setNameFilters(NameFilters(dialog.Filter));
  box.setDefaultSuffix(BareExtension(dialog.DefaultExt));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
    return std::nullopt;
  return QFileInfo(box.selectedFiles().constFirst()).absoluteFilePath();
}

bool OpenDialog::Execute() {
  const std::optional<QString> chosen =
      m_runner ? m_runner(*this, m_owner) : RunQtDialog(*this, m_owner);
  if (!chosen)
    return false;
  m_file_name = *chosen;
  return true;
}

}  // namespace fw::platform
