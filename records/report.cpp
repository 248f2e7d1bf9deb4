/*
 * Turns the rows of the runs and serials tables into a report, first as JSON and then, if wanted,
 * as text tables. Summary builds one WHERE clause from the filter and hands it to three grouped
 * counts and to the list of last failures; SerialStory looks up one serial number in both tables.
 * The text functions don't touch the database: they read the JSON by field name, so a column alias
 * in the SQL, the key in the JSON and the column name given to Table must stay the same word.
 */
#include "records/report.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "records/store.h"

namespace fw::records {

namespace {

const QString kSchema = QStringLiteral("fwflash.records/1");

// The runs the filter keeps, as a WHERE clause with its values; rows still
// running are no result yet.
struct Where {
  QString sql;
  std::vector<QVariant> values;
};
// The clause starts with a condition even for an empty filter, so callers can append " AND ..." to
// it without checking, as Summary does for the last failures. Each '?' added to `sql` needs its
// value pushed in the same order.
Where Filtered(const ReportFilter& filter) {
  Where where{QStringLiteral(" WHERE result <> 'running'"), {}};
  // The bound goes through the same Rfc3339 as the stored start times, so both sides of the
  // comparison have one format and one time zone.
  if (filter.since) {
    where.sql += QStringLiteral(" AND started_at >= ?");
    where.values.push_back(Rfc3339(*filter.since));
  }
  // Either match is enough, and both values are bound even when one of them is empty. InsertRun
  // stores an empty hash as NULL, so an empty hash here finds none of those rows.
  if (!filter.image_sha256.isEmpty() || !filter.image_path.isEmpty()) {
    where.sql += QStringLiteral(" AND (image_sha256 = ? OR image_path = ?)");
    where.values.push_back(filter.image_sha256);
    where.values.push_back(filter.image_path);
  }
  return where;
}

// Reads the query to its end, one object per row. The keys are the result's column labels, so
// "serial_pool AS pool" arrives as "pool".
QJsonArray Rows(QSqlQuery query) {
  QJsonArray rows;
  while (query.next()) {
    const QSqlRecord record = query.record();
    QJsonObject row;
    for (int i = 0; i < record.count(); ++i)
      row.insert(record.fieldName(i), QJsonValue::fromVariant(query.value(i)));
    rows.append(row);
  }
  return rows;
}

// boards, done, failed and yield of each group of the `keys` columns.
QJsonArray Tally(Connection& db, const QStringList& keys, const Where& where) {
  // Groups by position because a key may carry an alias, as "substr(...) AS day" does, which GROUP
  // BY would not accept. The keys come first in the SELECT, so station and port give "GROUP BY 1,
  // 2 ORDER BY 1, 2".
  QStringList positions;
  for (qsizetype i = 1; i <= keys.size(); ++i) positions << QString::number(i);
  QJsonArray rows = Rows(db.Exec(
      QStringLiteral("SELECT %1, COUNT(*) AS boards, "
                     "SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END) AS done, "
                     "SUM(CASE WHEN result = 'boot-failed' THEN 1 ELSE 0 END) AS boot_failed "
                     "FROM runs%2 GROUP BY %3 ORDER BY %3")
          .arg(keys.join(QStringLiteral(", ")), where.sql, positions.join(QStringLiteral(", "))),
      where.values));
  for (QJsonValueRef value : rows) {
    // A copy of the row: the changes below reach the array when it is assigned back at the end of
    // the loop.
    QJsonObject row = value.toObject();
    // PostgreSQL's COUNT and SUM come back as text of a numeric type.
    const int boards = row.value(QStringLiteral("boards")).toVariant().toInt();
    const int done = row.value(QStringLiteral("done")).toVariant().toInt();
    const int boot_failed = row.value(QStringLiteral("boot_failed")).toVariant().toInt();
    row.insert(QStringLiteral("boards"), boards);
    row.insert(QStringLiteral("done"), done);
    // Written and confirmed, but the firmware's line did not come: counted
    // apart from the runs whose transfer failed.
    row.insert(QStringLiteral("boot_failed"), boot_failed);
    // The remainder, so a result other than 'done' and 'boot-failed' counts here, 'interrupted'
    // included. With 9 boards, 7 done and 1 boot-failed, failed is 1 and the yield is round(7000 /
    // 9) / 10 = 77.8 percent.
    row.insert(QStringLiteral("failed"), boards - done - boot_failed);
    row.insert(QStringLiteral("yield"),
               boards == 0 ? 0.0 : std::round(1000.0 * done / boards) / 10.0);
    value = row;
  }
  return rows;
}

// A field that is absent from the row prints as "-", the same as a JSON null, so a misspelt column
// name shows up as a column of dashes.
QString Cell(const QJsonValue& value) {
  if (value.isNull() || value.isUndefined())
    return QStringLiteral("-");
  // JSON has one number type, so counts arrive as doubles too: 12.0 prints as "12" and 77.8 as
  // "77.8", while a yield of exactly 85.0 prints as "85".
  if (value.isDouble()) {
    const double d = value.toDouble();
    return d == std::floor(d) ? QString::number(static_cast<qint64>(d))
                              : QString::number(d, 'f', 1);
  }
  return value.toVariant().toString();
}

// Columns as wide as their widest cell, a title line above.
QString Table(const QString& title, const QJsonArray& rows, const QStringList& columns,
              const QStringList& headings) {
  QString text = title + QLatin1Char('\n');
  if (rows.isEmpty())
    return text + QStringLiteral("  (none)\n");
  // Starts from the headings and grows with the cells. There is one width per heading but the loop
  // below runs over `columns`, so the two lists must have the same length and order.
  std::vector<qsizetype> width;
  for (const QString& heading : headings) width.push_back(heading.size());
  for (const QJsonValue& row : rows)
    for (qsizetype c = 0; c < columns.size(); ++c)
      width[c] = std::max(width[c], Cell(row.toObject().value(columns[c])).size());
  // The last cell is left unpadded, so lines don't end in spaces and a long failure text doesn't
  // widen the others.
  const auto line = [&](const QStringList& cells) {
    QString out = QStringLiteral(" ");
    for (qsizetype c = 0; c < cells.size(); ++c)
      out +=
          QLatin1Char(' ') + (c + 1 == cells.size() ? cells[c] : cells[c].leftJustified(width[c]));
    return out + QLatin1Char('\n');
  };
  text += line(headings);
  for (const QJsonValue& row : rows) {
    QStringList cells;
    for (const QString& column : columns) cells << Cell(row.toObject().value(column));
    text += line(cells);
  }
  return text;
}

}  // namespace

// All four parts share the filter, so the tallies and the failures speak of the same runs. They
// are separate statements without a transaction around them, so a run that ends in between can
// appear in a later part and be absent from an earlier one.
QJsonObject Summary(Connection& db, const ReportFilter& filter) {
  const Where where = Filtered(filter);
  QJsonObject summary;
  summary.insert(QStringLiteral("schema"), kSchema);
  summary.insert(QStringLiteral("per_image"),
                 Tally(db, {QStringLiteral("image_path"), QStringLiteral("image_sha256")}, where));
  summary.insert(QStringLiteral("per_station_port"),
                 Tally(db, {QStringLiteral("station"), QStringLiteral("port")}, where));
  // The day in UTC, as the times are written.
  summary.insert(QStringLiteral("per_day"),
                 Tally(db, {QStringLiteral("substr(started_at, 1, 10) AS day")}, where));
  // The LIMIT is the last '?' of the statement below, so its value goes behind those of the WHERE
  // clause; the copy leaves `where` as the tallies used it.
  std::vector<QVariant> values = where.values;
  values.push_back(kLastFailures);
  summary.insert(
      QStringLiteral("last_failures"),
      Rows(db.Exec(QStringLiteral("SELECT started_at, station, port, serial, result, failure "
                                  "FROM runs%1 AND result <> 'done' "
                                  "ORDER BY started_at DESC LIMIT ?")
                       .arg(where.sql),
                   values)));
  return summary;
}

// Matches the number's text alone, across pools, and doesn't leave out running rows as Summary
// does. A number held by two pools gives two entries in "numbers".
QJsonObject SerialStory(Connection& db, const QString& serial) {
  QJsonObject story;
  story.insert(QStringLiteral("schema"), kSchema);
  story.insert(QStringLiteral("serial"), serial);
  story.insert(
      QStringLiteral("runs"),
      Rows(db.Exec(QStringLiteral("SELECT run_id, serial_pool AS pool, started_at, ended_at, "
                                  "station, port, device, image_path, flash_sha256, "
                                  "result, failure FROM runs WHERE serial = ? "
                                  "ORDER BY started_at"),
                   {serial})));
  story.insert(
      QStringLiteral("numbers"),
      Rows(db.Exec(QStringLiteral("SELECT pool, state, station, run_id, reason, changed_at "
                                  "FROM serials WHERE value = ? ORDER BY pool"),
                   {serial})));
  return story;
}

// Expects the object Summary returns; a missing array prints as "(none)". Images are grouped by
// path and hash but shown by path, so a file rebuilt in place gives two lines with the same name.
QString SummaryText(const QJsonObject& s) {
  const QStringList tally{QStringLiteral("boards"), QStringLiteral("done"),
                          QStringLiteral("failed"), QStringLiteral("boot_failed"),
                          QStringLiteral("yield")};
  // Pairs with `tally` by position: a column added to one list needs its heading at the same place
  // in the other.
  const QStringList tally_heads{QStringLiteral("boards"), QStringLiteral("done"),
                                QStringLiteral("failed"), QStringLiteral("boot failed"),
                                QStringLiteral("yield %")};
  return Table(QStringLiteral("Per image"), s.value(QStringLiteral("per_image")).toArray(),
               QStringList{QStringLiteral("image_path")} + tally,
               QStringList{QStringLiteral("image")} + tally_heads) +
         Table(QStringLiteral("Per station and port"),
               s.value(QStringLiteral("per_station_port")).toArray(),
               QStringList{QStringLiteral("station"), QStringLiteral("port")} + tally,
               QStringList{QStringLiteral("station"), QStringLiteral("port")} + tally_heads) +
         Table(QStringLiteral("Per day (UTC)"), s.value(QStringLiteral("per_day")).toArray(),
               QStringList{QStringLiteral("day")} + tally,
               QStringList{QStringLiteral("day")} + tally_heads) +
         Table(QStringLiteral("Last failures"), s.value(QStringLiteral("last_failures")).toArray(),
               {QStringLiteral("started_at"), QStringLiteral("station"), QStringLiteral("port"),
                QStringLiteral("serial"), QStringLiteral("result"), QStringLiteral("failure")},
               {QStringLiteral("started"), QStringLiteral("station"), QStringLiteral("port"),
                QStringLiteral("serial"), QStringLiteral("result"), QStringLiteral("failure")});
}

// Shows a part of what SerialStory gives; the run's id, device and hashes are left to the JSON.
QString SerialStoryText(const QJsonObject& story) {
  const QString serial = story.value(QStringLiteral("serial")).toString();
  return Table(QStringLiteral("Runs that got %1").arg(serial),
               story.value(QStringLiteral("runs")).toArray(),
               {QStringLiteral("pool"), QStringLiteral("started_at"), QStringLiteral("station"),
                QStringLiteral("port"), QStringLiteral("result"), QStringLiteral("failure")},
               {QStringLiteral("pool"), QStringLiteral("started"), QStringLiteral("station"),
                QStringLiteral("port"), QStringLiteral("result"), QStringLiteral("failure")}) +
         Table(QStringLiteral("Number %1 in its pools").arg(serial),
               story.value(QStringLiteral("numbers")).toArray(),
               {QStringLiteral("pool"), QStringLiteral("state"), QStringLiteral("station"),
                QStringLiteral("changed_at"), QStringLiteral("reason")},
               {QStringLiteral("pool"), QStringLiteral("state"), QStringLiteral("station"),
                QStringLiteral("changed"), QStringLiteral("reason")});
}

}  // namespace fw::records
