#pragma once

#include <QByteArray>
#include <QString>

namespace naxo {

// A device's texts reach terminals and log files. A control character (C0,
// DEL, C1) could move the cursor or recolour a terminal, and a
// bidirectional override or isolate could make a line read otherwise than
// it is; neither may pass as it came.
bool IsUnsafeInText(char16_t u);

// Each unsafe character as a blank: for lines a person reads in a table.
QString PrintableText(const QString &text);

// Each unsafe character as an escape (\x1b, \u202e), so that a log shows
// what the device sent without acting on it.
QString EscapedText(const QString &text);

// A JSON document with each unsafe character that its writer left as it
// came (C1 controls, DEL, bidirectional marks) as a \u sequence: a reader
// gets the same strings, a terminal that shows the file acts on none.
QByteArray JsonWithoutUnsafeText(const QByteArray &utf8Json);

} // namespace naxo
