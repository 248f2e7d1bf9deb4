#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

namespace fw::station_ui {

// The job's results file: one JSON object a line, appended and flushed as
// each is written, so what ended before a crash or a power cut is kept.
// Each line names the job, the image's SHA-256 and the tool's version.
class ResultsLog {
 public:
  ResultsLog(QString path, QJsonObject stamp);

  // Adds the stamp and the local time to `entry` and appends it; false with
  // the reason in `error` when the file cannot be written.
  bool Write(QJsonObject entry, QString* error);
  const QString& Path() const { return m_path; }

 private:
  QString m_path;
  QJsonObject m_stamp;
  QFile m_file;
};

}  // namespace fw::station_ui
