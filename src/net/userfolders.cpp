#include "userfolders.h"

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

} // namespace naxo
