#pragma once

// fwline's HTTP side: the page and its files from the program's own
// resources, the login, and the JSON API /api/v1/... over one records
// connection, made again when the database went away.

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <optional>

#include "line/access.h"
#include "records/database.h"
#include "records/target.h"

namespace fw::line {

class Server {
 public:
  Server(records::Target target, std::optional<QByteArray> token);

  // The port listened on, 0 when the address cannot be had.
  quint16 Listen(const QHostAddress& address, quint16 port);

 private:
  QHttpServerResponse Page(const QHttpServerRequest& request, const QString& resource,
                           const QByteArray& mime, bool open);
  QHttpServerResponse Login(const QHttpServerRequest& request);
  QHttpServerResponse Api(const QHttpServerRequest& request, const QString& what);
  // The records connection, opened on first use and after a failure.
  records::Connection& Db();

  records::Target m_target;
  Access m_access;
  std::optional<records::Connection> m_db;
  QHttpServer m_http;
};

// Headers every answer carries: nothing from elsewhere runs in the page,
// and nothing frames it.
void Harden(QHttpServerResponse& response);

}  // namespace fw::line
