#include "line/server.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "line/figures.h"
#include "line/view.h"

namespace fw::line {

namespace {

using Status = QHttpServerResponse::StatusCode;

// Bounds on the server's side, so that a stalled server holds a request
// for seconds, not for ever (ms; s for connect_timeout).
constexpr int kStatementTimeoutMs = 5000;
constexpr int kConnectTimeoutS = 3;

QHttpServerResponse Json(const QJsonObject& body, Status status = Status::Ok) {
  QHttpServerResponse response("application/json",
                               QJsonDocument(body).toJson(QJsonDocument::Compact), status);
  Harden(response);
  response.addHeader("Cache-Control", "no-store");
  return response;
}

QHttpServerResponse Error(Status status, const QString& text) {
  QJsonObject body;
  body.insert(QStringLiteral("error"), text);
  return Json(body, status);
}

QByteArray Resource(const QString& name) {
  QFile file(QStringLiteral(":/fwline/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void Harden(QHttpServerResponse& response) {
  response.addHeader("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self'; "
                     "connect-src 'self'; img-src 'self'; form-action 'self'; "
                     "frame-ancestors 'none'; base-uri 'none'");
  response.addHeader("X-Content-Type-Options", "nosniff");
  response.addHeader("Referrer-Policy", "no-referrer");
}

Server::Server(records::Target target, std::optional<QByteArray> token)
    : m_target(std::move(target)) {
  m_access.token = std::move(token);
  m_http.route("/", [this](const QHttpServerRequest& r) {
    return Page(r, QStringLiteral("index.html"), "text/html; charset=utf-8", false);
  });
  m_http.route("/app.js", [this](const QHttpServerRequest& r) {
    return Page(r, QStringLiteral("app.js"), "text/javascript; charset=utf-8", false);
  });
  m_http.route("/style.css", [this](const QHttpServerRequest& r) {
    return Page(r, QStringLiteral("style.css"), "text/css; charset=utf-8", true);
  });
  m_http.route("/login", [this](const QHttpServerRequest& r) { return Login(r); });
  m_http.route("/api/v1/summary", [this](const QHttpServerRequest& r) { return Api(r, "summary"); });
  m_http.route("/api/v1/live", [this](const QHttpServerRequest& r) { return Api(r, "live"); });
  m_http.route("/api/v1/details", [this](const QHttpServerRequest& r) { return Api(r, "details"); });
  m_http.route("/api/v1/boards.csv", [this](const QHttpServerRequest& r) { return Api(r, "csv"); });
  m_http.setMissingHandler([](const QHttpServerRequest& r, QHttpServerResponder&& responder) {
    QHttpServerResponse response = Error(
        Status::NotFound,
        QStringLiteral("no such page: %1").arg(r.url().path(QUrl::FullyEncoded)));
    response.write(std::move(responder));
  });
}

quint16 Server::Listen(const QHostAddress& address, quint16 port) {
  return m_http.listen(address, port);
}

records::Connection& Server::Db() {
  if (!m_db) {
    if (m_target.kind == records::Target::Kind::Sqlite) {
      m_db.emplace(records::Connection::SqliteReader(m_target.sqlite_path));
    } else {
      records::PgConnection pg = m_target.pg;
      if (!pg.options.contains(QStringLiteral("connect_timeout")))
        pg.options += (pg.options.isEmpty() ? QString() : QStringLiteral(";")) +
                      QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS);
      m_db.emplace(records::Connection::Postgres(pg));
      m_db->Exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs));
      m_db->Exec(QStringLiteral("SET default_transaction_read_only = on"));
    }
  }
  return *m_db;
}

QHttpServerResponse Server::Page(const QHttpServerRequest& request, const QString& resource,
                                 const QByteArray& mime, bool open) {
  if (request.method() != QHttpServerRequest::Method::Get &&
      request.method() != QHttpServerRequest::Method::Head)
    return Error(Status::MethodNotAllowed, QStringLiteral("only GET here"));
  const Access::Verdict verdict = m_access.Check(request.headers());
  if (verdict == Access::Verdict::WrongHost)
    return Error(Status::Forbidden,
                 QStringLiteral("fwline answers only to a loopback name (127.0.0.1, localhost) "
                                "without --token-file"));
  if (verdict == Access::Verdict::NoToken && !open) {
    QHttpServerResponse response("text/plain", "log in first\n", Status::SeeOther);
    response.addHeader("Location", "/login");
    Harden(response);
    return response;
  }
  QHttpServerResponse response(mime, Resource(resource));
  Harden(response);
  response.addHeader("Cache-Control", "no-cache");
  return response;
}

QHttpServerResponse Server::Login(const QHttpServerRequest& request) {
  if (request.method() == QHttpServerRequest::Method::Post) {
    QByteArray body = request.body();
    body.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(body));
    const QByteArray given =
        form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8().trimmed();
    if (m_access.token && SameSecret(given, *m_access.token)) {
      QHttpServerResponse response("text/plain", "logged in\n", Status::SeeOther);
      response.addHeader("Location", "/");
      response.addHeader("Set-Cookie", QByteArray(kSessionCookie) + "=" + m_access.sessions.Open() +
                                           "; Path=/; HttpOnly; SameSite=Strict");
      Harden(response);
      return response;
    }
    QHttpServerResponse response("text/html; charset=utf-8", Resource(QStringLiteral("login.html")),
                                 Status::Unauthorized);
    Harden(response);
    return response;
  }
  return Page(request, QStringLiteral("login.html"), "text/html; charset=utf-8", true);
}

QHttpServerResponse Server::Api(const QHttpServerRequest& request, const QString& what) {
  if (request.method() != QHttpServerRequest::Method::Get)
    return Error(Status::MethodNotAllowed, QStringLiteral("the API is read-only: only GET"));
  switch (m_access.Check(request.headers())) {
    case Access::Verdict::Pass:
      break;
    case Access::Verdict::WrongHost:
      return Error(Status::Forbidden,
                   QStringLiteral("fwline answers only to a loopback name (127.0.0.1, localhost) "
                                  "without --token-file"));
    case Access::Verdict::NoToken: {
      QHttpServerResponse response = Error(
          Status::Unauthorized,
          QStringLiteral("this page needs its token: an Authorization: Bearer header, or log in "
                         "at /login"));
      response.addHeader("WWW-Authenticate", "Bearer");
      return response;
    }
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QString error;
  const std::optional<View> view = ParseView(request.query(), now, &error);
  if (!view)
    return Error(Status::BadRequest, error);
  try {
    records::Connection& db = Db();
    if (db.SchemaVersion() == 0)
      return Error(Status::ServiceUnavailable,
                   QStringLiteral("%1 holds no fwflash records yet").arg(db.Name()));
    if (what == QLatin1String("summary"))
      return Json(Summary(db, *view));
    if (what == QLatin1String("live"))
      return Json(Live(db, now, view->station));
    if (what == QLatin1String("details"))
      return Json(Details(db, *view, now));
    QHttpServerResponse response("text/csv; charset=utf-8", BoardsCsv(db, *view));
    Harden(response);
    response.addHeader("Content-Disposition", "attachment; filename=\"boards.csv\"");
    response.addHeader("Cache-Control", "no-store");
    return response;
  } catch (const records::DbError& e) {
    // Made again on the next request: the page asks every second, and so
    // recovers by itself when the database is back.
    m_db.reset();
    return Error(Status::ServiceUnavailable,
                 QStringLiteral("records server not answering: %1").arg(e.text));
  }
}

}  // namespace fw::line
