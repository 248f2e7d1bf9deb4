#pragma once

// The station's results file as the tests read it: one JSON object a line.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <vector>

namespace fw::test {

inline std::vector<QJsonObject> ReadResults(const QString& path) {
  std::vector<QJsonObject> lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.isEmpty())
      lines.push_back(QJsonDocument::fromJson(line).object());
  return lines;
}

// What the shipped JSON Schemas refuse of the objects in `files` (JSON
// Lines, or one document each), each against the schema it names: empty
// when every one is valid.
inline QString SchemaRefusals(const QStringList& files) {
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(QStringLiteral(FWTEST_PYTHON),
              QStringList{QStringLiteral(FWTEST_VALIDATE_LINES), QStringLiteral(FWTEST_SCHEMA_DIR)} +
                  files);
  if (!check.waitForFinished(30000))
    return QStringLiteral("the validator did not end");
  const QString out = QString::fromUtf8(check.readAll());
  return check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0 ? QString() : out;
}

}  // namespace fw::test
