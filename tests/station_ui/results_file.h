#pragma once

// The station's results file as the tests read it: one JSON object a line.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

}  // namespace fw::test
