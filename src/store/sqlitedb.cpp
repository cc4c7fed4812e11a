/*
 * Wraps one sqlite3 connection and the statements prepared on it. open applies defensive settings
 * to every file. Errors land in the database's m_error through fail, which statements call as
 * well, so after a statement fails the caller reads db.error(). Statements finalise themselves on
 * destruction. A statement whose preparation failed holds no handle: step then returns false with
 * done() false.
 */
#include "store/sqlitedb.h"

#include <sqlite3.h>

#include <QFile>

namespace naxo {

SqliteDatabase::~SqliteDatabase()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

bool SqliteDatabase::open(const QString &path, Mode mode)
{
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // SQLITE_OPEN_NOMUTEX drops SQLite's own locking, so a connection must not be used from two
    // threads at once.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("cannot open %1").arg(path));
        // sqlite3_open_v2 may return a handle even on failure; fail reads its error message before
        // it is closed.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    // A file may come from anywhere (a bundle on a stick): no trigger, view
    // or function of its schema runs, and its tables cannot be made to lie
    // about their own structure.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // A locked database is retried for up to 5000 ms before a statement reports busy.
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

bool SqliteDatabase::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The message is allocated by SQLite and must be released with sqlite3_free, which accepts
    // null.
    m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return false;
}

bool SqliteDatabase::fail(const QString &what)
{
    // A null handle here means SQLite could not allocate a connection at all.
    m_error = what + QStringLiteral(": ") + QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
    return false;
}

SqliteStatement::SqliteStatement(SqliteDatabase &db, const char *sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        db.fail(QStringLiteral("cannot prepare a statement"));
        // A null handle makes ok() false and step() return false without setting done().
        m_stmt = nullptr;
    }
}

SqliteStatement::~SqliteStatement()
{
    // sqlite3_finalize does nothing for a null statement.
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is freed when bind returns.
    sqlite3_bind_text64(m_stmt, index, utf8.constData(), quint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    sqlite3_bind_blob64(m_stmt, index, bytes.constData(), quint64(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindZeroBlob(int index, qint64 size)
{
    sqlite3_bind_zeroblob64(m_stmt, index, quint64(size));
}

bool SqliteStatement::step()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Both SQLITE_DONE and an error make step return false; m_done is how callers tell them apart.
    m_done = rc == SQLITE_DONE;
    if (!m_done)
        m_db.fail(QStringLiteral("a statement failed"));
    return false;
}

QString SqliteStatement::text(int column) const
{
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // The byte count keeps embedded NULs, and an SQL NULL gives a null QString.
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, column)) : QString();
}

qint64 SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QByteArray SqliteStatement::blob(int column) const
{
    const void *b = sqlite3_column_blob(m_stmt, column);
    return b ? QByteArray(static_cast<const char *>(b), sqlite3_column_bytes(m_stmt, column)) : QByteArray();
}

} // namespace naxo
