#include "net/userfolders.h"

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

} // namespace naxo
