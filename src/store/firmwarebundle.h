#pragma once

#include "net/firmwarearchive.h"
#include "net/firmwaretrust.h"

#include <QString>
#include <optional>

namespace naxo {

// A bundle is one file that carries a kept firmware to a PC that never sees
// the update server: the image, its signature when it has one, the
// catalogue it came with and what was recorded when it was kept. It is an
// SQLite archive (the "sqlar" table that "sqlite3 -A" reads and writes),
// each member stored as it is.

// Writes the archive entry (checked again first) to path, which must not
// exist yet. Empty on success; otherwise why not, in one sentence.
QString ExportBundle(const ArchivedFirmware &entry, const TrustedKeys &trust, const QString &path);

// Reads a bundle, checks it whole (the catalogue names the image, which has
// the catalogue's size and the recorded digest, and with trusted keys a
// signature by one of them) and keeps it in the archive. Nothing is kept
// unless everything passes; why then says what failed.
std::optional<ArchivedFirmware> ImportBundle(const QString &path, FirmwareArchive &archive, const TrustedKeys &trust,
                                             QString *why);

} // namespace naxo
