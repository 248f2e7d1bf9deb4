/*
 * Turns the run records into the JSON objects and the CSV text that answers are made of. A summary
 * gathers one set of counts per station and port, from hourly counters or from the runs themselves
 * depending on the schema version, then adds those up to stations and to the line, so rates come
 * from sums and not from other rates. The details share one filter built from the view for series,
 * cycle times and failures, while serial pools and the live states are read without the view's
 * time span. Times are compared in SQL as text, so bounds must be written in the layout the
 * records use.
 */
#include "line/figures.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>
#include <map>

#include "records/store.h"

namespace fw::line {

namespace {

// A port that has said nothing for this long while flashing is stuck: a
// flashing port writes its percent about once a second (s).
constexpr qint64 kStuckSeconds = 30;
// How many failures the page lists with their text, newest first.
constexpr int kLastFailures = 10;
// The series goes by the hour up to this span, by the day beyond (h).
constexpr qint64 kHourlyUpToHours = 72;

// A NULL or a text that is no ISO time gives an invalid QDateTime, which callers test with
// isValid() and leave out of spans and ages.
QDateTime Time(const QVariant& value) {
  QDateTime t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
  return t.isValid() ? t.toUTC() : QDateTime();
}

// Keeps NULL apart from an empty text: the reader of the JSON gets null for a value that was not
// recorded.
QJsonValue Text(const QVariant& value) {
  return value.isNull() ? QJsonValue() : QJsonValue(value.toString());
}

// Runs of a group, and the span they took.
struct Counts {
  // Sums only, no rates: two groups can be merged by adding, and the rates are worked out at the
  // end in Into(). The times stay invalid until a run brings one.
  qint64 boards = 0, done = 0, firsts = 0, first_done = 0;
  QDateTime first_start, last_end;

  // Merges another group in. The sums add up, and the span grows to cover both groups, so the
  // order of the calls does not matter.
  void Add(const Counts& other) {
    boards += other.boards;
    done += other.done;
    firsts += other.firsts;
    first_done += other.first_done;
    // An invalid time on either side must be handled first: one in other is skipped, and one here
    // gives way to the first valid time.
    if (other.first_start.isValid() && (!first_start.isValid() || other.first_start < first_start))
      first_start = other.first_start;
    if (other.last_end.isValid() && (!last_end.isValid() || other.last_end > last_end))
      last_end = other.last_end;
  }
  void Into(QJsonObject& o) const {
    o.insert(QStringLiteral("boards"), boards);
    o.insert(QStringLiteral("done"), done);
    // Whatever did not end done counts as failed here, an interrupted run included, so done and
    // failed add up to boards.
    o.insert(QStringLiteral("failed"), boards - done);
    o.insert(QStringLiteral("yield"), Percent(done, boards));
    o.insert(QStringLiteral("first_pass_yield"), Percent(first_done, firsts));
    o.insert(QStringLiteral("first_pass_boards"), firsts);
    // The span runs from the earliest start to the latest end, pauses included. With either time
    // unknown it is 0, which PerHour() raises to its minimum.
    const double span = first_start.isValid() && last_end.isValid()
                            ? first_start.msecsTo(last_end) / 1000.0
                            : 0.0;
    o.insert(QStringLiteral("boards_per_hour"), PerHour(boards, span));
  }
};

// Each run with whether it was its board's first attempt: the run before
// it on its station's port, in view, did not leave a failed board.
QString Attempts(const Where& where) {
  // LAG gives the result of the port's previous run. It is NULL for the port's first run in view,
  // which COALESCE turns into 'done', so that run counts as a first attempt. Results failed, done,
  // done give first = 1, 0, 1: two boards, one of them done at its first attempt, so a first pass
  // yield of 50.0 beside a yield of 66.7.
  return QStringLiteral(
             "SELECT station, port, result, started_at, ended_at, seconds, "
             "CASE WHEN COALESCE(LAG(result) OVER (PARTITION BY station, port "
             "ORDER BY started_at), 'done') = 'done' THEN 1 ELSE 0 END AS first "
             "FROM runs%1")
      .arg(where.sql);
}

}  // namespace

// Rounds in tenths of a percent: 2 of 3 gives 666.67, rounded to 667, so 66.7.
double Percent(qint64 part, qint64 whole) {
  return whole == 0 ? 0.0 : std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10.0;
}

// One board in 10 s is taken over 60 s, which gives 60.0 an hour and not 360.
double PerHour(qint64 boards, double span_seconds) {
  if (boards == 0)
    return 0.0;
  // The minimum also covers a span of 0 or below, so the division cannot fail.
  const double span = std::max(span_seconds, 60.0);
  return std::round(10.0 * static_cast<double>(boards) * 3600.0 / span) / 10.0;
}

// Failures() uses the result as a key, so a change to these patterns regroups the causes. "block
// 12 of 64 failed after 3.5 s" becomes "block N failed after N s". The words match in lower case
// only, and singular and plural stay different causes.
QString FailureCause(const QString& failure) {
  static const QRegularExpression numbered(
      QStringLiteral("\\b(block|blocks|piece|pieces|board|run|attempt)( \\d+)(( of| to|/) ?\\d+)?"));
  static const QRegularExpression seconds(QStringLiteral("\\b\\d+(\\.\\d+)? ?s\\b"));
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QString cause = failure;
  // The optional tail goes with the number, so "piece 3/8" and "piece 3" both give "piece N".
  cause.replace(numbered, QStringLiteral("\\1 N"));
  // The space before the unit is optional in the pattern but is written back, so "12s" and "12 s"
  // end up alike.
  cause.replace(seconds, QStringLiteral("N s"));
  cause.replace(space, QStringLiteral(" "));
  return cause.trimmed();
}

QString CsvField(const QString& text) {
  QString field = text;
  // The apostrophe goes in before the quoting, so that it lands inside the quotes: =1,2 becomes
  // "'=1,2". A leading minus gets one too, which is why BoardsCsv() writes its numbers without
  // this function.
  if (!field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.front()))
    field.prepend(QLatin1Char('\''));
  if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
      field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
    // Inner quotes are doubled before the outer ones are added; the other way round the outer pair
    // would be doubled as well.
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
  }
  return field;
}

// Walks the counts until the wanted rank is reached. For (1.0, 2), (2.0, 1), (9.0, 1) the total is
// 4: p = 50 gives rank 2 and the value 1.0, p = 95 gives ceil(3.8) = 4 and the value 9.0.
double Percentile(const std::vector<std::pair<double, qint64>>& histogram, double p) {
  qint64 total = 0;
  for (const auto& [value, count] : histogram) total += count;
  if (total == 0)
    return 0.0;
  // Rounded up, as nearest rank asks, so the answer is a value that occurred and not one between
  // two of them.
  const auto rank = static_cast<qint64>(std::ceil(p / 100.0 * static_cast<double>(total)));
  qint64 seen = 0;
  for (const auto& [value, count] : histogram) {
    seen += count;
    // A rank of at least 1 keeps a very small p from stopping at a leading entry whose count is 0.
    if (seen >= std::max<qint64>(rank, 1))
      return value;
  }
  // Reached only if the rank exceeds the total, as for p above 100. The histogram cannot be empty
  // here, since its total is not 0.
  return histogram.back().first;
}

namespace {

// The counts of each station's port, from whatever query gives station,
// port, boards, done, firsts, first_done, first start and last end.
using PortCounts = std::map<std::pair<QString, QString>, Counts>;
// Reads columns by position, so the queries that feed it must select them in the order given
// above.
void AddRows(QSqlQuery q, PortCounts& ports) {
  while (q.next()) {
    Counts c;
    c.boards = q.value(2).toLongLong();
    c.done = q.value(3).toLongLong();
    c.firsts = q.value(4).toLongLong();
    c.first_done = q.value(5).toLongLong();
    c.first_start = Time(q.value(6));
    c.last_end = Time(q.value(7));
    // Adds to what is there and does not replace it: FromHours() can bring the same port up to
    // three times, from the first partial hour, the whole hours and the last partial hour.
    ports[{q.value(0).toString(), q.value(1).toString()}].Add(c);
  }
}

// The key of a row in run_hours. It has a fixed width and runs from year to hour, so comparing
// keys as text orders them by time. It must be UTC, or the bounds would pick other hours.
QString HourOf(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH"));
}

// Records of schema 4 on: the view's whole hours from the counters the
// database keeps, its partial hours at either end from the runs.
void FromHours(records::Connection& db, const View& view, PortCounts& ports) {
  // For a view from 10:20 to 14:45 this is 11:00 and end_hour is 14:00. The counters then give the
  // hours 11, 12 and 13, and the runs give 10:20 to 11:00 and 14:00 to 14:45. The ranges are half
  // open, so a run at 11:00 exactly is counted once.
  std::optional<QDateTime> first_hour;  // the first whole hour in view
  if (view.from) {
    QDateTime hour = view.from->toUTC();
    hour.setTime(QTime(hour.time().hour(), 0));
    // Rounded up, since the counters of an hour the view enters midway include runs before it. A
    // start on the full hour stays as it is.
    first_hour = hour < *view.from ? hour.addSecs(3600) : hour;
  }
  std::optional<QDateTime> end_hour;  // the hour the view ends in
  if (view.to) {
    QDateTime hour = view.to->toUTC();
    hour.setTime(QTime(hour.time().hour(), 0));
    // Rounded down, and itself not part of the whole hours: the view covers it in part or, on a
    // full hour, not at all.
    end_hour = hour;
  }
  // Appended to both the query on runs and the one on run_hours, so the columns it names must
  // exist in both tables.
  QString filter;
  std::vector<QVariant> filter_values;
  if (!view.station.isEmpty()) {
    filter += QStringLiteral(" AND station = ?");
    filter_values.push_back(view.station);
  }
  if (!view.image.isEmpty()) {
    filter += QStringLiteral(" AND (image_sha256 = ? OR image_path = ?)");
    // Bound twice, once for each placeholder: the view's image may be given as a hash or as a
    // path.
    filter_values.push_back(view.image);
    filter_values.push_back(view.image);
  }
  // Counts the runs that started from the first time up to, but not including, the second; a
  // missing bound leaves that side open. Runs still going are left out, a NULL first_attempt
  // counts as a first attempt, and a run without an end time ends at its start for the span.
  const auto runs = [&](const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) {
    QString sql = QStringLiteral(
        "SELECT station, port, COUNT(*), SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END), "
        "SUM(COALESCE(first_attempt, 1)), "
        "SUM(CASE WHEN COALESCE(first_attempt, 1) = 1 AND result = 'done' THEN 1 ELSE 0 END), "
        "MIN(started_at), MAX(COALESCE(ended_at, started_at)) FROM runs WHERE result <> 'running'");
    std::vector<QVariant> values;
    if (from) {
      sql += QStringLiteral(" AND started_at >= ?");
      values.push_back(records::Rfc3339(*from));
    }
    if (to) {
      sql += QStringLiteral(" AND started_at < ?");
      values.push_back(records::Rfc3339(*to));
    }
    // Values are bound by position: the time bounds come first because their conditions stand
    // before the filter in the SQL.
    values.insert(values.end(), filter_values.begin(), filter_values.end());
    AddRows(db.Exec(sql + filter + QStringLiteral(" GROUP BY station, port"), values), ports);
  };
  // Needed for correct counts too. From 10:20 to 10:40 first_hour is 11:00 and end_hour 10:00, and
  // the two partial queries below would reach outside the view and count the runs within it twice.
  if (first_hour && end_hour && *first_hour >= *end_hour) {
    runs(view.from, view.to);  // within an hour or two: no whole hour to sum
    return;
  }
  // The condition that is always true lets each further one start with AND, whichever of them
  // apply.
  QString sql = QStringLiteral(
      "SELECT station, port, SUM(boards), SUM(done), SUM(firsts), SUM(first_done), "
      "MIN(first_start), MAX(last_end) FROM run_hours WHERE 1 = 1");
  std::vector<QVariant> values;
  if (first_hour) {
    sql += QStringLiteral(" AND hour >= ?");
    values.push_back(HourOf(*first_hour));
  }
  if (end_hour) {
    sql += QStringLiteral(" AND hour < ?");
    values.push_back(HourOf(*end_hour));
  }
  values.insert(values.end(), filter_values.begin(), filter_values.end());
  AddRows(db.Exec(sql + filter + QStringLiteral(" GROUP BY station, port"), values), ports);
  // Skipped when the view starts on a full hour, which the counters already cover. view.from can
  // be read here because first_hour is set only with it.
  if (first_hour && *first_hour > *view.from)
    runs(view.from, first_hour);
  // The last partial hour, from its full hour to the view's end; nothing is left over when the
  // view ends on a full hour.
  if (end_hour && *end_hour < *view.to)
    runs(end_hour, view.to);
}

// Older records: every run in view, with its attempt from the one before it.
void FromRuns(records::Connection& db, const View& view, PortCounts& ports) {
  // The attempts must come from an inner query, since SQL does not allow a window function inside
  // SUM. The filter applies in there, so a run just before the view is not seen and the port's
  // first run in view counts as a first attempt.
  const Where where = WhereOf(view);
  AddRows(db.Exec(
              QStringLiteral("SELECT station, port, COUNT(*), "
                             "SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END), SUM(first), "
                             "SUM(CASE WHEN first = 1 AND result = 'done' THEN 1 ELSE 0 END), "
                             "MIN(started_at), MAX(COALESCE(ended_at, started_at)) "
                             "FROM (%1) AS attempts GROUP BY station, port")
                  .arg(Attempts(where)),
              where.values),
          ports);
}

}  // namespace

// Both sources fill the same map, so the code after them need not know which one ran. With no runs
// in view the station list is empty and the tally is all zeros.
QJsonObject Summary(records::Connection& db, const View& view) {
  PortCounts ports;
  if (db.SchemaVersion() >= 4)
    FromHours(db, view, ports);
  else
    FromRuns(db, view, ports);
  Counts line;
  // Per station, its merged counts and the list of its ports. Being a map, it lists stations by
  // name, and the ports arrive already sorted.
  std::map<QString, std::pair<Counts, QJsonArray>> stations;
  for (const auto& [key, c] : ports) {
    QJsonObject port;
    port.insert(QStringLiteral("port"), key.second);
    c.Into(port);
    auto& station = stations[key.first];
    // The counts are added, not the percentages averaged: ports with 9 of 10 and 0 of 1 give the
    // station 9 of 11, so 81.8 and not 45.
    station.first.Add(c);
    station.second.append(port);
    line.Add(c);
  }
  QJsonArray list;
  for (const auto& [name, station] : stations) {
    QJsonObject o;
    o.insert(QStringLiteral("station"), name);
    station.first.Into(o);
    o.insert(QStringLiteral("ports"), station.second);
    list.append(o);
  }
  QJsonObject tally;
  line.Into(tally);
  QJsonObject summary;
  summary.insert(QStringLiteral("schema"), QLatin1String(kSummarySchema));
  summary.insert(QStringLiteral("view"), ViewJson(view));
  summary.insert(QStringLiteral("tally"), tally);
  summary.insert(QStringLiteral("stations"), list);
  return summary;
}

// Needs no view: it reads the latest state of each port, for one station or, with an empty name,
// for the whole line.
QJsonObject Live(records::Connection& db, const QDateTime& now, const QString& station) {
  QJsonObject live;
  live.insert(QStringLiteral("schema"), QLatin1String(kLiveSchema));
  live.insert(QStringLiteral("at"), records::Rfc3339(now));
  // Checked before the query, which would throw on a database without the table.
  if (db.SchemaVersion() < 2) {
    live.insert(QStringLiteral("available"), false);
    live.insert(QStringLiteral("ports"), QJsonArray());
    return live;
  }
  QString sql = QStringLiteral(
      "SELECT station, port, state, percent, run_id, serial, detail, changed_at "
      "FROM port_states");
  std::vector<QVariant> values;
  if (!station.isEmpty()) {
    sql += QStringLiteral(" WHERE station = ?");
    values.push_back(station);
  }
  QSqlQuery q = db.Exec(sql + QStringLiteral(" ORDER BY station, port"), values);
  QJsonArray ports;
  while (q.next()) {
    QJsonObject p;
    p.insert(QStringLiteral("station"), q.value(0).toString());
    p.insert(QStringLiteral("port"), q.value(1).toString());
    const QString state = q.value(2).toString();
    p.insert(QStringLiteral("state"), state);
    // NULL stays null, so that a port without a percentage is not shown as being at 0.
    p.insert(QStringLiteral("percent"), q.value(3).isNull() ? QJsonValue() : QJsonValue(q.value(3).toInt()));
    p.insert(QStringLiteral("run_id"), Text(q.value(4)));
    p.insert(QStringLiteral("serial"), Text(q.value(5)));
    p.insert(QStringLiteral("detail"), Text(q.value(6)));
    p.insert(QStringLiteral("changed_at"), q.value(7).toString());
    const QDateTime changed = Time(q.value(7));
    // An unreadable time counts as age 0, so such a port is not called stuck. A station whose
    // clock runs ahead of now gives a negative age, with the same effect.
    const qint64 age = changed.isValid() ? changed.secsTo(now) : 0;
    p.insert(QStringLiteral("age_seconds"), age);
    // Strictly more than the limit, and only while flashing: 30 s is not stuck yet, 31 s is, and a
    // port in another state may stay unchanged for hours.
    p.insert(QStringLiteral("stuck"), state == QLatin1String("flashing") && age > kStuckSeconds);
    ports.append(p);
  }
  live.insert(QStringLiteral("available"), true);
  live.insert(QStringLiteral("ports"), ports);
  return live;
}

namespace {

// Writes the width of its buckets to unit, which must not be null. A bucket without runs gives no
// entry, so the reader must expect gaps.
QJsonArray Series(records::Connection& db, const View& view, const Where& where,
                  const QDateTime& now, QString* unit) {
  // A view without a start goes by the day, as its span is unknown; one without an end is measured
  // up to now.
  const bool hourly =
      view.from && view.from->secsTo(view.to.value_or(now)) <= kHourlyUpToHours * 3600;
  *unit = hourly ? QStringLiteral("hour") : QStringLiteral("day");
  // The first 13 characters of a time like yyyy-MM-ddTHH:mm reach to the hour, the first 10 to the
  // day. This relies on started_at being stored as text in that layout.
  const int width = hourly ? 13 : 10;
  QSqlQuery q = db.Exec(QStringLiteral("SELECT substr(started_at, 1, %1) AS bucket, COUNT(*), "
                                       "SUM(CASE WHEN result = 'done' THEN 1 ELSE 0 END) "
                                       "FROM runs%2 GROUP BY substr(started_at, 1, %1) "
                                       "ORDER BY 1")
                            .arg(width)
                            .arg(where.sql),
                        where.values);
  QJsonArray series;
  while (q.next()) {
    const qint64 boards = q.value(1).toLongLong();
    const qint64 done = q.value(2).toLongLong();
    QJsonObject b;
    // Completes the cut-off text to a full UTC time again, the start of the bucket.
    b.insert(QStringLiteral("at"),
             q.value(0).toString() + (hourly ? QStringLiteral(":00:00Z") : QStringLiteral("T00:00:00Z")));
    b.insert(QStringLiteral("boards"), boards);
    b.insert(QStringLiteral("done"), done);
    b.insert(QStringLiteral("yield"), Percent(done, boards));
    // Divides by the bucket's whole width, even where the view or the current time cuts it short:
    // 60 boards in a day give 2.5.
    b.insert(QStringLiteral("boards_per_hour"),
             std::round(10.0 * static_cast<double>(boards) / (hourly ? 1.0 : 24.0)) / 10.0);
    series.append(b);
  }
  return series;
}

// Takes only runs that ended done and have a duration. The filter's SQL must already hold a WHERE,
// since further conditions are added with AND; Failures() relies on this too.
QJsonArray Cycles(records::Connection& db, const Where& where) {
  // Tenths of a second: the percentiles come from counts, not from every row.
  QSqlQuery q = db.Exec(QStringLiteral("SELECT station, port, CAST(ROUND(seconds * 10) AS INTEGER) "
                                       "AS tenths, COUNT(*) FROM runs%1 AND result = 'done' "
                                       "AND seconds IS NOT NULL GROUP BY station, port, 3 "
                                       "ORDER BY station, port, 3")
                            .arg(where.sql),
                        where.values);
  // Each port's histogram in seconds. The query's ordering by tenths puts the values in rising
  // order, which Percentile() requires. A run of 12.34 s is counted under 12.3.
  std::map<std::pair<QString, QString>, std::vector<std::pair<double, qint64>>> ports;
  while (q.next())
    ports[{q.value(0).toString(), q.value(1).toString()}].emplace_back(
        q.value(2).toLongLong() / 10.0, q.value(3).toLongLong());
  QJsonArray cycles;
  for (const auto& [key, histogram] : ports) {
    qint64 boards = 0;
    // Counts the runs behind the percentiles, which can be fewer than the port's boards in the
    // summary.
    for (const auto& entry : histogram) boards += entry.second;
    QJsonObject c;
    c.insert(QStringLiteral("station"), key.first);
    c.insert(QStringLiteral("port"), key.second);
    c.insert(QStringLiteral("boards"), boards);
    c.insert(QStringLiteral("median_seconds"), Percentile(histogram, 50));
    c.insert(QStringLiteral("p95_seconds"), Percentile(histogram, 95));
    cycles.append(c);
  }
  return cycles;
}

// The database groups by the exact text, and the loop then merges texts that differ only in their
// numbers. Thus FailureCause() runs once per distinct text and not for each run.
QJsonObject Failures(records::Connection& db, const Where& where) {
  QSqlQuery q = db.Exec(QStringLiteral("SELECT result, failure, COUNT(*), MAX(started_at) FROM runs%1 "
                                       "AND result <> 'done' GROUP BY result, failure")
                            .arg(where.sql),
                        where.values);
  struct Cause {
    QString result, cause, example, last_at;
    qint64 boards = 0;
  };
  // The result is part of the key, so that the same text under two results stays two causes. A
  // NULL failure is read as an empty text and forms a cause of its own.
  std::map<std::pair<QString, QString>, Cause> causes;
  while (q.next()) {
    const QString result = q.value(0).toString();
    const QString text = q.value(1).toString();
    Cause& c = causes[{result, FailureCause(text)}];
    c.result = result;
    c.cause = FailureCause(text);
    c.boards += q.value(2).toLongLong();
    const QString at = q.value(3).toString();
    // Compared as text, which orders by time as long as the stored layout is uniform. An empty
    // last_at loses to a first real time, so the example is the text of the latest run.
    if (at > c.last_at) {
      c.last_at = at;
      c.example = text;
    }
  }
  std::vector<Cause> ranked;
  for (auto& [key, c] : causes) ranked.push_back(c);
  // Most boards first. A stable sort leaves equal counts in the map's order, by result and then
  // cause, so the list does not jump between two requests.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Cause& a, const Cause& b) { return a.boards > b.boards; });
  QJsonArray by_cause;
  for (const Cause& c : ranked) {
    QJsonObject o;
    o.insert(QStringLiteral("result"), c.result);
    o.insert(QStringLiteral("cause"), c.cause);
    o.insert(QStringLiteral("boards"), c.boards);
    o.insert(QStringLiteral("last_at"), c.last_at);
    o.insert(QStringLiteral("last_text"), c.example);
    by_cause.append(o);
  }
  std::vector<QVariant> values = where.values;
  // Bound last because LIMIT is the last placeholder in the SQL; the copy leaves the caller's
  // values as they were.
  values.push_back(kLastFailures);
  QSqlQuery last = db.Exec(QStringLiteral("SELECT started_at, station, port, serial, result, failure "
                                          "FROM runs%1 AND result <> 'done' "
                                          "ORDER BY started_at DESC LIMIT ?")
                               .arg(where.sql),
                           values);
  QJsonArray recent;
  while (last.next()) {
    QJsonObject o;
    o.insert(QStringLiteral("started_at"), last.value(0).toString());
    o.insert(QStringLiteral("station"), last.value(1).toString());
    o.insert(QStringLiteral("port"), last.value(2).toString());
    o.insert(QStringLiteral("serial"), Text(last.value(3)));
    o.insert(QStringLiteral("result"), last.value(4).toString());
    o.insert(QStringLiteral("failure"), Text(last.value(5)));
    recent.append(o);
  }
  QJsonObject failures;
  failures.insert(QStringLiteral("by_cause"), by_cause);
  failures.insert(QStringLiteral("last"), recent);
  return failures;
}

// given: numbers in a board that ended done; void: spoilt by a failed or
// interrupted run, or left over at a lease's end; left: not given yet (a
// list's free numbers, and those a station holds leased).
QJsonArray Pools(records::Connection& db) {
  // Covers the whole table, whatever the view. A NULL station becomes an empty text, so that free
  // numbers form one group.
  QSqlQuery q = db.Exec(QStringLiteral("SELECT pool, COALESCE(station, ''), state, COUNT(*) "
                                       "FROM serials GROUP BY pool, COALESCE(station, ''), state "
                                       "ORDER BY pool, 2"));
  // The four counts together make up the rows read: numbers in a run going on are kept apart, and
  // a state not named in Add() falls under left.
  struct Tally {
    qint64 given = 0, void_ = 0, left = 0, in_run = 0;
    void Add(const QString& state, qint64 n) {
      if (state == QLatin1String("done"))
        given += n;
      else if (state == QLatin1String("void"))
        void_ += n;
      else if (state == QLatin1String("in-run"))
        in_run += n;
      else
        left += n;  // free, leased
    }
    void Into(QJsonObject& o) const {
      o.insert(QStringLiteral("given"), given);
      o.insert(QStringLiteral("void"), void_);
      o.insert(QStringLiteral("left"), left);
      o.insert(QStringLiteral("in_run"), in_run);
    }
  };
  std::map<QString, std::pair<Tally, std::map<QString, Tally>>> pools;
  while (q.next()) {
    auto& pool = pools[q.value(0).toString()];
    const QString state = q.value(2).toString();
    const qint64 n = q.value(3).toLongLong();
    pool.first.Add(state, n);
    // Counted in the pool and under its station, the empty one included. As that one is left out
    // of the leases below, their sums can be smaller than the pool's.
    pool.second[q.value(1).toString()].Add(state, n);
  }
  QJsonArray list;
  for (const auto& [name, pool] : pools) {
    QJsonObject o;
    o.insert(QStringLiteral("pool"), name);
    pool.first.Into(o);
    QJsonArray leases;
    for (const auto& [station, tally] : pool.second) {
      if (station.isEmpty())
        continue;  // a list's free numbers, leased to nobody yet
      QJsonObject l;
      l.insert(QStringLiteral("station"), station);
      tally.Into(l);
      leases.append(l);
    }
    o.insert(QStringLiteral("leases"), leases);
    list.append(o);
  }
  return list;
}

}  // namespace

// One filter serves the three parts that depend on the view, so that they speak of the same runs.
QJsonObject Details(records::Connection& db, const View& view, const QDateTime& now) {
  const Where where = WhereOf(view);
  QJsonObject details;
  details.insert(QStringLiteral("schema"), QLatin1String(kDetailsSchema));
  details.insert(QStringLiteral("view"), ViewJson(view));
  QString unit;
  // Must come before series_unit is inserted, since this call sets unit.
  details.insert(QStringLiteral("series"), Series(db, view, where, now, &unit));
  details.insert(QStringLiteral("series_unit"), unit);
  details.insert(QStringLiteral("cycle_times"), Cycles(db, where));
  details.insert(QStringLiteral("failures"), Failures(db, where));
  details.insert(QStringLiteral("pools"), Pools(db));
  return details;
}

// Builds the whole text in memory before it returns, so its size grows with the runs in view.
QByteArray BoardsCsv(records::Connection& db, const View& view) {
  // One list gives the SELECT, the heading and the cell positions. Columns can be added or moved
  // freely, except that seconds must stay last.
  static const QStringList columns{
      QStringLiteral("started_at"), QStringLiteral("ended_at"),     QStringLiteral("station"),
      QStringLiteral("port"),       QStringLiteral("operator"),     QStringLiteral("image_path"),
      QStringLiteral("image_sha256"), QStringLiteral("serial_pool"), QStringLiteral("serial"),
      QStringLiteral("result"),     QStringLiteral("failure"),      QStringLiteral("seconds")};
  const Where where = WhereOf(view);
  // The run_id settles the order of runs that started at the same time, so repeated downloads
  // agree.
  QSqlQuery q = db.Exec(QStringLiteral("SELECT %1 FROM runs%2 ORDER BY started_at, run_id")
                            .arg(columns.join(QStringLiteral(", ")), where.sql),
                        where.values);
  QByteArray csv = columns.join(QLatin1Char(',')).toUtf8() + "\r\n";
  const int seconds = static_cast<int>(columns.size()) - 1;
  while (q.next()) {
    QStringList cells;
    for (int i = 0; i < seconds; ++i) cells << CsvField(q.value(i).toString());
    // A missing duration gives an empty cell, not 0.000. QString::number writes a dot whatever the
    // locale, so the value cannot split at a decimal comma.
    cells << (q.value(seconds).isNull() ? QString()
                                        : QString::number(q.value(seconds).toDouble(), 'f', 3));
    csv += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
  }
  return csv;
}

}  // namespace fw::line
