// The catalogue's file name on its way to a path and a URL: whatever the
// name, a name that passes the check joins the folder as it is and can
// neither leave it nor name a device or the catalogue.
#include "core/catalogue.h"
#include "core/constants.h"
#include "core/resetverdict.h"
#include "core/versiontext.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString folder = QStringLiteral("/dl/");
    const QString path = naxo::FirmwarePath(folder, name);
    if (naxo::IsPlainFileName(name)) {
        if (path != folder + name)
            abort();
        for (QChar c : name) {
            if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20)
                abort();
        }
        if (name == QLatin1String(".") || name == QLatin1String("..") || name.size() > naxo::kMaxFileNameLength
            || name.compare(QLatin1String(naxo::kCatalogueName), Qt::CaseInsensitive) == 0)
            abort();
    } else if (!path.isEmpty()) {
        abort();
    }
    (void)naxo::ToUrlPath(naxo::UpdateFolderUrl(QStringLiteral("updates.naxo.example")) + name);
    const naxo::ExpectedBuild build = naxo::ExpectedBuildOfFileName(name);
    if (build.known && !name.contains(build.text))
        abort();
    return 0;
}
