/*
 * Writes a file in one step through QSaveFile; any failure, a short write included, leaves the old
 * file and reports why.
 */
#include "core/wholefile.h"

#include <QFile>
#include <QSaveFile>

namespace naxo {

bool WriteWholeFile(const QString &path, const QByteArray &bytes, QString *errorText)
{
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok && errorText)
        *errorText = file.errorString();
    return ok;
}

} // namespace naxo
