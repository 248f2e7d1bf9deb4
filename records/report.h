#pragma once

// What `fwflash records` tells of the runs on record: boards, done, failed
// (in the transfer, the opening or the port), boot-failed (written, but the
// firmware did not give its line) and yield per image, per station and port
// and per day; the last failures; the story of one serial number. As JSON,
// or as tables.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "records/database.h"

namespace fw::records {

struct ReportFilter {
  std::optional<QDateTime> since;  // runs started at or after
  // --image FILE: runs of this image, by its SHA-256 or its path as given.
  QString image_sha256;
  QString image_path;
};

// How many failures the report lists, newest first.
inline constexpr int kLastFailures = 10;

// {"schema": "fwflash.records/1", "per_image": [...], "per_station_port":
// [...], "per_day": [...], "last_failures": [...]}; throws DbError.
QJsonObject Summary(Connection& db, const ReportFilter& filter);
// {"schema": ..., "serial": N, "runs": [...], "numbers": [...]}: every run
// that got N, and N's state in each pool that holds it.
QJsonObject SerialStory(Connection& db, const QString& serial);

// The same as tables for a terminal.
QString SummaryText(const QJsonObject& summary);
QString SerialStoryText(const QJsonObject& story);

}  // namespace fw::records
