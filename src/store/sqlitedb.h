#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace naxo {

// A thin owner of SQLite's C API: one connection, statements that finalise
// themselves, values only ever bound (never written into the SQL text).
class SqliteStatement;

class SqliteDatabase {
public:
    enum class Mode { ReadOnly, ReadWriteCreate };
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // False with error() set when the file cannot be opened so. A file
    // from elsewhere is opened defensively: no schema code is trusted.
    bool open(const QString &path, Mode mode);
    bool isOpen() const { return m_db != nullptr; }
    // Runs statements without results (schema, pragmas, transactions).
    bool exec(const char *sql);
    const QString &error() const { return m_error; }
    sqlite3 *handle() const { return m_db; }
    // Records the connection's last error text with a prefix, and returns false.
    bool fail(const QString &what);

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase &db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool ok() const { return m_stmt != nullptr; }
    // Parameters count from 1.
    void bind(int index, const QString &text);
    void bind(int index, qint64 value);
    void bindBlob(int index, const QByteArray &bytes);
    void bindZeroBlob(int index, qint64 size);
    // True while a row is there; done() tells a clean end from an error.
    bool step();
    bool done() const { return m_done; }
    QString text(int column) const;
    qint64 integer(int column) const;
    QByteArray blob(int column) const;

private:
    SqliteDatabase &m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_done = false;
};

} // namespace naxo
