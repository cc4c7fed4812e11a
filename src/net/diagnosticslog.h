#pragma once

#include <QString>
#include <QtGlobal>

namespace naxo {

constexpr qint64 kDiagnosticsLogBytes = 1024 * 1024; // per file
constexpr int kDiagnosticsLogFiles = 3;              // the current one and two older

// The naxo.* diagnostics at info level and above, kept in a small rotating
// log file that a technician can send to support: name, name.1 and name.2
// in the given folder, each at most maxBytes; the oldest goes when the
// current one is full. Every line is flushed as it is written, so a crash
// keeps what came before it.
//
// The file gets these diagnostics whatever the logging rules say; stderr
// (or the debugger output) still gets only what the rules or --verbose
// turned on, through the message handler that was there before. A
// device's text is escaped on both ways out: no control or bidirectional
// character from a device reaches a terminal or the file.
//
// Start once at the program's start, stop before it ends; both on the main
// thread. Messages may come from any thread.
bool StartDiagnosticsLog(const QString &folder, const QString &name, qint64 maxBytes = kDiagnosticsLogBytes,
                         int files = kDiagnosticsLogFiles);
void StopDiagnosticsLog();
// The file being written; empty when none is.
QString DiagnosticsLogPath();

} // namespace naxo
