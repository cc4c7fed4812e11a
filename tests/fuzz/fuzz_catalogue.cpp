// Any bytes as a catalogue file.
#include "core/catalogue.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const naxo::Catalogue catalogue = naxo::Catalogue::fromBytes(bytes);
    naxo::TAktVersions entry;
    // The entry is read under the second model name, so ModelNames() must hold at least two names.
    // The size it returns is not checked.
    const qint64 fileSize = catalogue.readModelEntry(naxo::ModelNames()[1], entry);
    (void)fileSize;
    (void)catalogue.blocked();
    // Whatever the catalogue bytes held, a name that IsPlainFileName accepts must not contain a
    // slash or backslash and must not be "..".
    if (naxo::IsPlainFileName(entry.FileName)
        && (entry.FileName.contains(u'/') || entry.FileName.contains(u'\\') || entry.FileName == QLatin1String("..")))
        __builtin_trap();
    return 0;
}
