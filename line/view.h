#pragma once

// What a page or an API call asks to see: a time range, a station, an
// image, read from the URL's query so that a view can be shared. Pure.

#include <QDateTime>
#include <QString>
#include <QUrlQuery>
#include <QJsonObject>
#include <QVariant>
#include <optional>
#include <vector>

namespace fw::line {

struct View {
  // Runs started in [from, to); either end open when absent.
  std::optional<QDateTime> from;
  std::optional<QDateTime> to;
  QString range;    // as given ("8h", "7d", "all"), empty for from/to
  QString station;  // empty: every station
  QString image;    // a SHA-256 or a path as recorded; empty: every image
};

// The view of a query: range=Nh|Nd|all (the last N hours or days before
// `now`), or from=/to= (a day "2026-05-04", UTC, or an RFC 3339 time);
// station=; image=. Without a range or from/to, the last 24 hours. Any
// other key, a key twice, or a value that does not parse gives nothing and
// `error` says why.
std::optional<View> ParseView(const QUrlQuery& query, const QDateTime& now, QString* error);

// The view as a WHERE clause over runs (finished runs only), with its
// values to bind in order.
struct Where {
  QString sql;
  std::vector<QVariant> values;
};
Where WhereOf(const View& view);

// The view back as the query it came from, for the page's links.
QJsonObject ViewJson(const View& view);

}  // namespace fw::line
