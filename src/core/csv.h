#pragma once

#include "devicetable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// CSV as the tool writes it: the batch report, the device-list export and
// naxo-cli's list.
namespace naxo {

// One CSV field: quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks; quotes inside are doubled.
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
