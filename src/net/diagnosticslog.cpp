#include "net/diagnosticslog.h"
#include "core/printabletext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QSysInfo>
#include <cstdlib>

namespace naxo {

namespace {

bool isOurs(const char *category)
{
    return category && qstrncmp(category, "naxo.", 5) == 0;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

// Everything the handler and the filter share; guarded by mutex, as
// messages come from worker threads.
struct LogState {
    QMutex mutex;
    QString path;
    qint64 maxBytes = kDiagnosticsLogBytes;
    int files = kDiagnosticsLogFiles;
    QFile file;
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
    QSet<QByteArray> shownElsewhere; // our categories whose info the rules turned on
};

// Made once and never freed: a worker that logs while the program ends
// must not find it gone.
LogState *state()
{
    static LogState *s = new LogState;
    return s;
}

void rotate(LogState &s)
{
    s.file.close();
    QFile::remove(s.path + QStringLiteral(".%1").arg(s.files - 1));
    for (int k = s.files - 2; k >= 1; --k)
        QFile::rename(s.path + QStringLiteral(".%1").arg(k), s.path + QStringLiteral(".%1").arg(k + 1));
    QFile::rename(s.path, s.path + QStringLiteral(".1"));
    s.file.open(QIODevice::WriteOnly | QIODevice::Append);
}

// Opened with the first line, so that a run that has nothing to say (the
// adapter dialog's "Close App") leaves no folder behind.
bool openFile(LogState &s)
{
    if (s.file.isOpen())
        return true;
    if (s.path.isEmpty() || !QDir().mkpath(QFileInfo(s.path).absolutePath()))
        return false;
    s.file.setFileName(s.path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Where one run begins, for whoever reads the file later.
    const int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
    const QString utc = QStringLiteral("UTC%1%2:%3")
                            .arg(offset < 0 ? QChar(u'-') : QChar(u'+'))
                            .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                            .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    const QString header = QStringLiteral("---- %1 %2 started (pid %3) on %4; times are local, %5\n")
                               .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
                               .arg(QCoreApplication::applicationPid())
                               .arg(QSysInfo::prettyProductName(), utc);
    s.file.write(header.toUtf8());
    return true;
}

void writeLine(LogState &s, const QByteArray &line)
{
    if (!openFile(s))
        return;
    if (s.file.size() > 0 && s.file.size() + line.size() > s.maxBytes)
        rotate(s);
    s.file.write(line);
    s.file.flush();
}

// Runs whenever the rules change: the rules decide first (what stderr
// shows), then our categories' info is turned on for the file.
void filterCategory(QLoggingCategory *category)
{
    LogState &s = *state();
    if (s.previousFilter)
        s.previousFilter(category);
    if (!isOurs(category->categoryName()))
        return;
    {
        QMutexLocker lock(&s.mutex);
        if (category->isInfoEnabled())
            s.shownElsewhere.insert(category->categoryName());
        else
            s.shownElsewhere.remove(category->categoryName());
    }
    category->setEnabled(QtInfoMsg, true);
    category->setEnabled(QtWarningMsg, true);
    category->setEnabled(QtCriticalMsg, true);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &s = *state();
    const bool ours = isOurs(context.category);
    const QString text = ours ? EscapedText(message) : message;
    bool elsewhere = true;
    if (ours) {
        QMutexLocker lock(&s.mutex);
        if (type != QtDebugMsg) {
            const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
                + QString::fromLatin1(levelName(type)) + u' ' + QString::fromLatin1(context.category)
                + QStringLiteral(": ") + text + u'\n';
            writeLine(s, line.toUtf8());
        }
        elsewhere = type != QtInfoMsg || s.shownElsewhere.contains(context.category);
    }
    if (elsewhere && s.previousHandler)
        s.previousHandler(type, context, text);
}

} // namespace

bool StartDiagnosticsLog(const QString &folder, const QString &name, qint64 maxBytes, int files)
{
    LogState &s = *state();
    {
        QMutexLocker lock(&s.mutex);
        if (!s.path.isEmpty() || folder.isEmpty())
            return false;
        s.path = QDir(folder).filePath(name);
        s.maxBytes = maxBytes;
        s.files = std::max(files, 1);
    }
    s.previousHandler = qInstallMessageHandler(handleMessage);
    s.previousFilter = QLoggingCategory::installFilter(filterCategory);
    return true;
}

void StopDiagnosticsLog()
{
    LogState &s = *state();
    if (DiagnosticsLogPath().isEmpty())
        return;
    QLoggingCategory::installFilter(s.previousFilter); // the rules alone decide again
    qInstallMessageHandler(s.previousHandler);
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.path.clear();
    s.shownElsewhere.clear();
}

QString DiagnosticsLogPath()
{
    LogState &s = *state();
    QMutexLocker lock(&s.mutex);
    return s.path;
}

} // namespace naxo
