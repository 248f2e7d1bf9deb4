#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "image/flash_image.h"
#include "station/line_settings.h"

namespace fw::station_ui {

// The format's version, the value of "fwjob"; a file of another version is
// refused rather than half understood.
inline constexpr int kJobFormat = 1;

// A job as an engineer set it up: what one `*.fwjob` file says, checked and
// resolved the way fwflash checks its command line.
struct StationJob {
  QString file;               // the job file, absolute
  QString name;               // "name", or the file's name without its suffix
  QString image;              // absolute: a relative "image" is taken from the job file's folder
  QString image_given;        // as the file says it
  QString base;               // as given, empty when absent
  QStringList ports;          // as given; {"all"} for every port
  QString results;            // the results file, absolute
  station::LineSettings options;  // ports resolved, image = `image`, loop on
  image::FlashImage loaded;
  // The line's settings as the file gives them (fwflash's long options by
  // name), written back as they stand.
  QJsonObject settings;
  // "operator": true: the window asks the operator's name at each Start.
  bool ask_operator = false;
  QString image_sha256;  // of the whole file, as sha256sum gives it
};

// The keys a job may hold, besides "fwjob": the line's settings are those
// of fwflash --loop (station::LineOptions), named as its long options.
QStringList JobKeys();

// Reads and checks the job file at `path`: valid JSON, "fwjob": 1, known keys
// of the right types, run options fwflash would take, and an image that
// loads. Gives nothing and sets `error` to one line that names the file and
// what is wrong; nothing outside is touched either way.
std::optional<StationJob> LoadJob(const QString& path, QString* error);

// The same checks over a job given as fields rather than as a file (the
// unlocked set-up); `file` gives the folder relative paths are taken from.
std::optional<StationJob> MakeJob(const QString& file, const QJsonObject& object, QString* error);

// The job as a file would hold it.
QJsonObject JobObject(const StationJob& job);

}  // namespace fw::station_ui
