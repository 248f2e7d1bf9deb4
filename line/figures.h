#pragma once

// The line's figures over the records, as the page and the API give them:
// the tally (whole view, per station, per port), the live state of each
// port, yield and boards per hour over time, cycle times, failures by
// cause, serial pools, and the boards in view as CSV. Every value from the
// records is bound, never pasted into SQL. Throws records::DbError.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

#include "line/view.h"
#include "records/database.h"

namespace fw::line {

// The schema names the API's answers carry; bump on a change that breaks readers.
inline constexpr const char* kSummarySchema = "fwline.summary/1";
inline constexpr const char* kDetailsSchema = "fwline.details/1";
inline constexpr const char* kLiveSchema = "fwline.live/1";

// {"schema", "view", "tally": {...}, "stations": [{"station", figures...,
// "ports": [{"port", figures...}]}]}. The figures: boards, done, failed,
// yield (% of runs done), first_pass_yield (% of boards done at their first
// attempt) and boards_per_hour. A run on a port right after one there
// that did not end done is the same board's next attempt: a fixture holds
// a failed board until it is taken away, and a retry puts it back.
QJsonObject Summary(records::Connection& db, const View& view);

// Each port's state as its station last wrote it; {"available": false}
// when the database has no such table (an older schema).
QJsonObject Live(records::Connection& db, const QDateTime& now, const QString& station);

// Yield and boards per hour over time, cycle time per port, failures by
// cause with the last ones, serial pools.
QJsonObject Details(records::Connection& db, const View& view, const QDateTime& now);

// The boards in view, oldest first, as CSV with a heading line.
QByteArray BoardsCsv(records::Connection& db, const View& view);

// ---- pure pieces, for tests

// A failure's text with its board-specific numbers (block, piece, seconds)
// taken out, so that the same fault on two boards is one cause.
QString FailureCause(const QString& failure);

// One CSV field: quoted when it holds a comma, a quote or a line break;
// a leading = + - @ or tab gets a ' in front so that a spreadsheet shows
// it as text rather than running it as a formula.
QString CsvField(const QString& text);

// The p-th percentile (0 < p <= 100, nearest rank) of values given as a
// histogram of (value, count) sorted by value; 0 for none.
double Percentile(const std::vector<std::pair<double, qint64>>& histogram, double p);

// Percent to one decimal, 0 for no boards.
double Percent(qint64 part, qint64 whole);

// Boards per hour from the boards and the span they took (s), to one
// decimal; the span is at least a minute, so one board is no huge rate.
double PerHour(qint64 boards, double span_seconds);

}  // namespace fw::line
