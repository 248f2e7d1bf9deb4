#pragma once

#include <QFlags>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace fw::platform {

// The file-open dialog component. Its settings are plain fields that the
// caller sets before each Execute; a test replaces the operator through
// SetRunner and sees the settings as the real dialog would.
class OpenDialog {
 public:
  enum Option {
    ofHideReadOnly = 0x1,   // no read-only check box
    ofPathMustExist = 0x2,  // the folder typed must exist
    ofFileMustExist = 0x4,  // only an existing file can be accepted
    ofEnableSizing = 0x8,   // the dialog can be resized
  };
  Q_DECLARE_FLAGS(OptionSet, Option)

  // The operator's answer: the chosen file's full path, or nothing when the
  // dialog was cancelled.
  using Runner = std::function<std::optional<QString>(const OpenDialog& dialog, QWidget* parent)>;

  explicit OpenDialog(QWidget* owner = nullptr) : m_owner(owner) {}

  OptionSet Options;
  // "description|pattern" pairs joined by '|', e.g. "*.bin|*.bin".
  QString Filter;
  // Appended to a typed name that has no extension; a leading "*." or "."
  // is not part of it.
  QString DefaultExt;

  // Runs the dialog modally; true when a file was accepted, whose full path
  // FileName() then gives. A cancel leaves FileName() as it was.
  bool Execute();
  const QString& FileName() const { return m_file_name; }

  void SetRunner(Runner runner) { m_runner = std::move(runner); }

  // "*.bin|*.bin" -> "*.bin (*.bin)", one Qt name filter per pair.
  static QStringList NameFilters(const QString& filter);
  // "*.bin" -> "bin".
  static QString BareExtension(const QString& default_ext);

 private:
  // The real dialog: Qt's own widgets rather than the desktop's, so it looks
  // the same everywhere and synthetic input can drive it.
  static std::optional<QString> RunQtDialog(const OpenDialog& dialog, QWidget* parent);

  QWidget* m_owner;
  QString m_file_name;
  Runner m_runner;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OpenDialog::OptionSet)

}  // namespace fw::platform
