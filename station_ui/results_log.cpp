#include "station_ui/results_log.h"

#include <QDateTime>
#include <QJsonDocument>

namespace fw::station_ui {

ResultsLog::ResultsLog(QString path, QJsonObject stamp)
    : m_path(std::move(path)), m_stamp(std::move(stamp)), m_file(m_path) {}

bool ResultsLog::Write(QJsonObject entry, QString* error) {
  if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
    return false;
  }
  entry.insert(QStringLiteral("time"),
               QDateTime::currentDateTime()
                   .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                   .toString(Qt::ISODateWithMs));
  for (auto it = m_stamp.begin(); it != m_stamp.end(); ++it) entry.insert(it.key(), it.value());
  entry.insert(QStringLiteral("schema"),
               QLatin1String(entry.contains(QStringLiteral("event")) ? kEventLineSchema
                                                                     : kRunLineSchema));
  const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
  if (m_file.write(line) != line.size() || !m_file.flush()) {
    *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
    m_file.close();
    return false;
  }
  return true;
}

}  // namespace fw::station_ui
