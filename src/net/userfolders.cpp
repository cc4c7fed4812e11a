/*
 * Works out per-user data folders: the platform's roaming or generic data location, the tool's
 * folder under it, and a download folder that is created when missing and returned with a trailing
 * native separator.
 */
#include "net/userfolders.h"
#include "core/constants.h"

#include <QDir>
#include <QFileInfo>

#include <QStandardPaths>

namespace naxo {

QString RoamingDataFolder()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("APPDATA");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
}

QString ToolDataFolder()
{
    const QString roaming = RoamingDataFolder();
    if (roaming.isEmpty())
        return {};
#ifdef Q_OS_WIN
    return roaming + QStringLiteral("/NAXO Updater");
#else
    return roaming + QStringLiteral("/naxo-updater");
#endif
}

QString DownloadFolder(const QString &appDataDir)
{
    const QString base = appDataDir.isEmpty() ? RoamingDataFolder() : appDataDir;
    if (base.isEmpty())
        return QString(); // never "/NAXO_Downloads": the caller says there is no folder
    const QString folder = base + QStringLiteral("/") + QString::fromLatin1(kDownloadFolderName);
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder); // a failure shows later as failed downloads
    // The slash is added before the conversion, so on Windows the result ends in a backslash.
    return QDir::toNativeSeparators(folder + QStringLiteral("/"));
}

} // namespace naxo
