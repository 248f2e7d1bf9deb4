// Opens a database through one of the Qt SQL drivers that the zip ships,
// found the way the shipped programs find them (sqldrivers/ beside the
// program), creates a table, writes one row with a bound value and reads it
// back. For the wine tests only.
//   fwtool_sql_probe QSQLITE FILE VALUE
//   fwtool_sql_probe QPSQL HOST PORT DATABASE USER VALUE
// QPSQL is given no password: libpq finds it by its own means (PGPASSFILE).
// Prints "read=VALUE" and exits 0; otherwise prints the reason to stderr and
// exits 1 (2 for a bad command line).
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <QVariant>

namespace {

int fail(const QString &what, const QSqlError &error)
{
    QTextStream(stderr) << what << ": " << error.text() << Qt::endl;
    return 1;
}

int writeAndRead(QSqlDatabase &db, const QString &value)
{
    if (!db.open())
        return fail("open failed", db.lastError());
    QSqlQuery query(db);
    if (!query.exec("CREATE TABLE IF NOT EXISTS probe (id INTEGER PRIMARY KEY, value TEXT NOT NULL)"))
        return fail("create failed", query.lastError());
    if (!query.prepare("INSERT INTO probe (id, value) VALUES (1, ?)"))
        return fail("prepare failed", query.lastError());
    query.addBindValue(value);
    if (!query.exec())
        return fail("insert failed", query.lastError());
    if (!query.exec("SELECT value FROM probe WHERE id = 1") || !query.next())
        return fail("select failed", query.lastError());
    QTextStream(stdout) << "read=" << query.value(0).toString() << Qt::endl;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool sqlite = args.size() == 3 && args[0] == "QSQLITE";
    const bool psql = args.size() == 6 && args[0] == "QPSQL";
    if (!sqlite && !psql) {
        QTextStream(stderr) << "usage: fwtool_sql_probe QSQLITE FILE VALUE | "
                               "QPSQL HOST PORT DATABASE USER VALUE" << Qt::endl;
        return 2;
    }
    if (!QSqlDatabase::isDriverAvailable(args[0])) {
        QTextStream(stderr) << "driver " << args[0] << " not available; drivers: "
                            << QSqlDatabase::drivers().join(' ') << Qt::endl;
        return 1;
    }
    int status;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(args[0]);
        if (sqlite) {
            db.setDatabaseName(args[1]);
        } else {
            db.setHostName(args[1]);
            db.setPort(args[2].toInt());
            db.setDatabaseName(args[3]);
            db.setUserName(args[4]);
        }
        status = writeAndRead(db, args.back());
        db.close();
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return status;
}
