#pragma once

#include <QByteArray>
#include <QString>

namespace naxo {

// Writes bytes to path whole or not at all: a temporary file beside it
// replaces the old one only once everything is written. errorText gets
// the reason when it fails (may be null).
bool WriteWholeFile(const QString &path, const QByteArray &bytes, QString *errorText = nullptr);

} // namespace naxo
