#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

namespace fw::station_ui {

// The versions of the results file's lines, as "schema" names them: a run
// (every field of fwflash.result/2, and the job's) and an event (start,
// stop, unlock, lock, records). Versioned as fwflash.result is.
inline constexpr const char* kRunLineSchema = "fwstation.run/1";
inline constexpr const char* kEventLineSchema = "fwstation.event/1";

// The job's results file: one JSON object a line, appended and flushed as
// each is written, so what ended before a crash or a power cut is kept.
// Each line names its schema, the job, the image's SHA-256 and the tool's
// version.
class ResultsLog {
 public:
  ResultsLog(QString path, QJsonObject stamp);

  // Adds the schema (an entry with an "event" is an event), the stamp and
  // the local time to `entry` and appends it; false with the reason in
  // `error` when the file cannot be written.
  bool Write(QJsonObject entry, QString* error);
  const QString& Path() const { return m_path; }

 private:
  QString m_path;
  QJsonObject m_stamp;
  QFile m_file;
};

}  // namespace fw::station_ui
