#pragma once

#include "core/devicetable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// CSV as the tool writes it: the batch report, the device-list export and
// naxo-cli's list.
namespace naxo {

// One CSV field, as data that no spreadsheet runs: control characters
// (C0, DEL, C1) are removed, a line break or tab becoming a blank; a field
// that would start with "=", "+", "-" or "@" (after white space), or started
// with a tab or CR, gets a leading "'". Then quoted when it holds a comma,
// a quote or leading or trailing blanks; quotes inside are doubled.
QString CsvField(const QString &text);
// One CSV record: each field through CsvField, joined by commas.
QString CsvRecord(const QStringList &fields);
// Records joined with CRLF line ends, UTF-8.
QByteArray CsvLines(const QStringList &lines);

// The device list as the grid has it: every column, hidden ones included,
// under the grid's captions, in the table's current order; the Update cell
// in words. CRLF line ends, UTF-8.
QByteArray DeviceTableCsv(const DeviceTable &table);

} // namespace naxo
