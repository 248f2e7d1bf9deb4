/*
 * Turns a URL's query into a View, and a View into SQL and JSON. ParseView walks the decoded items
 * once, checks each as it comes and leaves the checks between keys until all are read; the first
 * problem ends it with a text in `error`. WhereOf and ViewJson only read the finished View, whose
 * times are in UTC.
 */
#include "line/view.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "records/store.h"

namespace fw::line {

namespace {

// The longest range a page asks for by name: ten years, in hours.
constexpr qint64 kMaxRangeHours = 24LL * 366 * 10;
// Longer texts are no station or image name of ours.
constexpr qsizetype kMaxValue = 512;

// A day used as an end becomes the next midnight: to=2026-05-04 gives 2026-05-05 00:00 UTC, so the
// strict `<` in WhereOf still takes in the whole of the 4th.
std::optional<QDateTime> ParseTime(const QString& text, bool end_of_day) {
  const QDate day = QDate::fromString(text, Qt::ISODate);
  if (day.isValid() && text.size() == 10)
    return (end_of_day ? day.addDays(1) : day).startOfDay(Qt::UTC);
  static const QRegularExpression rfc3339(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d(:\\d\\d(\\.\\d{1,3})?)?(Z|[+-]\\d\\d:\\d\\d)$"));
  // The pattern insists on a zone, without which Qt would read the text as local time. It checks
  // the shape only: month 13 fits it and is caught by isValid() below.
  if (!rfc3339.match(text).hasMatch())
    return std::nullopt;
  const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid())
    return std::nullopt;
  return time.toUTC();
}

}  // namespace

std::optional<View> ParseView(const QUrlQuery& query, const QDateTime& now, QString* error) {
  View view;
  QSet<QString> seen;
  const auto fail = [&](const QString& text) {
    *error = text;
    return std::nullopt;
  };
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (seen.contains(key))
      return fail(QStringLiteral("'%1' is given twice").arg(key));
    seen.insert(key);
    if (value.size() > kMaxValue)
      return fail(QStringLiteral("'%1' is longer than %2 characters").arg(key).arg(kMaxValue));
    if (key == QLatin1String("range")) {
      static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,5})([hd])$"));
      const QRegularExpressionMatch m = form.match(value);
      if (value == QLatin1String("all")) {
        // `from` stays absent, which WhereOf takes as no lower bound.
        view.range = value;
        continue;
      }
      if (!m.hasMatch())
        return fail(QStringLiteral("range '%1' is none of Nh (hours), Nd (days) or all").arg(value));
      // At most six digits get here, so the product cannot overflow. 3660d is 87840 hours, exactly
      // the limit, and passes; 3661d is refused.
      const qint64 hours = m.captured(1).toLongLong() * (m.captured(2) == QLatin1String("d") ? 24 : 1);
      if (hours > kMaxRangeHours)
        return fail(QStringLiteral("range '%1' is longer than ten years").arg(value));
      view.range = value;
      view.from = now.toUTC().addSecs(-hours * 3600);
    } else if (key == QLatin1String("from") || key == QLatin1String("to")) {
      const bool to = key == QLatin1String("to");
      const std::optional<QDateTime> time = ParseTime(value, to);
      if (!time)
        return fail(QStringLiteral("%1 '%2' is neither a day (2026-05-04) nor an RFC 3339 time "
                                   "(2026-05-04T12:30:00Z)")
                        .arg(key, value));
      (to ? view.to : view.from) = time;
    } else if (key == QLatin1String("station")) {
      view.station = value;
    } else if (key == QLatin1String("image")) {
      view.image = value;
    } else {
      return fail(QStringLiteral("'%1' is no filter here: range, from, to, station and image are")
                      .arg(key));
    }
  }
  // Tested after the loop, so the order of the keys does not matter; range=all counts as a range
  // here too.
  if (!view.range.isEmpty() && (seen.contains(QStringLiteral("from")) || seen.contains(QStringLiteral("to"))))
    return fail(QStringLiteral("range and from/to do not go together: give one or the other"));
  if (view.from && view.to && *view.to <= *view.from)
    return fail(QStringLiteral("to must come after from"));
  // A station or image alone still gets the last 24 hours; range=all is needed to see everything.
  if (seen.isEmpty() || (!seen.contains(QStringLiteral("range")) && !seen.contains(QStringLiteral("from")) &&
                         !seen.contains(QStringLiteral("to")))) {
    view.range = QStringLiteral("24h");
    view.from = now.toUTC().addSecs(-24 * 3600);
  }
  return view;
}

Where WhereOf(const View& view) {
  // This first condition is always there, so each later one can start with AND. Values are pushed
  // in the order of the question marks, the image twice for its two.
  Where where{QStringLiteral(" WHERE result <> 'running'"), {}};
  if (view.from) {
    where.sql += QStringLiteral(" AND started_at >= ?");
    where.values.push_back(records::Rfc3339(*view.from));
  }
  if (view.to) {
    where.sql += QStringLiteral(" AND started_at < ?");
    where.values.push_back(records::Rfc3339(*view.to));
  }
  if (!view.station.isEmpty()) {
    where.sql += QStringLiteral(" AND station = ?");
    where.values.push_back(view.station);
  }
  if (!view.image.isEmpty()) {
    where.sql += QStringLiteral(" AND (image_sha256 = ? OR image_path = ?)");
    where.values.push_back(view.image);
    where.values.push_back(view.image);
  }
  return where;
}

// A range such as 8h comes back together with the `from` computed for it. ParseView refuses the
// two together, so a query built from this object can carry only one of them.
QJsonObject ViewJson(const View& view) {
  QJsonObject o;
  o.insert(QStringLiteral("range"), view.range.isEmpty() ? QJsonValue() : QJsonValue(view.range));
  o.insert(QStringLiteral("from"), view.from ? QJsonValue(records::Rfc3339(*view.from)) : QJsonValue());
  o.insert(QStringLiteral("to"), view.to ? QJsonValue(records::Rfc3339(*view.to)) : QJsonValue());
  o.insert(QStringLiteral("station"), view.station.isEmpty() ? QJsonValue() : QJsonValue(view.station));
  o.insert(QStringLiteral("image"), view.image.isEmpty() ? QJsonValue() : QJsonValue(view.image));
  return o;
}

}  // namespace fw::line
