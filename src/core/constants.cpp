/*
 * Builds the update server's host and firmware folder address from build-time constants, and keeps
 * one shared default NetworkProfile.
 */
#include "core/constants.h"

namespace naxo {

QString UpdateHost()
{
    return QStringLiteral(NAXO_UPDATE_HOST);
}

QString UpdateFolderUrl(const QString &host)
{
    return QStringLiteral("HTTP://") + host + QString::fromLatin1(kUpdateFolderPath);
}

const NetworkProfile &NetworkProfile::product()
{
    static const NetworkProfile profile;
    return profile;
}

} // namespace naxo
