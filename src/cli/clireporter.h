#pragma once

#include "cli/cliargs.h"
#include "cli/clioutput.h"
#include "core/batchreport.h"
#include "core/jobreport.h"
#include "core/outcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace naxo {

// A device's final word as the command line shows it.
struct VerdictEvent {
    QString mac, ip, name;
    UpdateOutcome outcome;
    QString text; // the row's text, made by the session from the outcome
};

// The end of an update run.
struct BatchSummary {
    QList<DeviceRecord> devices;
    QList<UnstartedDevice> unstarted;
    QString reportPath;
    int confirmed = 0;
    int failed = 0; // of the started devices
    ExitCode exit = ExitCode::Ok;
};

// Everything naxo-cli prints on stdout, in one of three forms chosen once:
// plain text with one line per change (a log, a pipe), text on a terminal
// with one refreshing status line, or JSON. The commands say what happened;
// only the reporter knows how it looks.
class CliReporter {
public:
    using Out = std::function<void(const QByteArray &)>;
    using Counts = std::function<BatchCounts()>;
    virtual ~CliReporter() = default;

    virtual void deviceList(const QList<ListedDevice> &devices, const QString &catalogueBuild) = 0;
    virtual void check(const CheckFacts &facts) = 0;
    // The batch has started; from now on its counts are worth showing.
    virtual void batchStarted() {}
    virtual void jobReported(const JobReport &report, const QString &name) = 0;
    virtual void jobEnded() {}
    virtual void verdict(const VerdictEvent &event) = 0;
    virtual void summary(const BatchSummary &summary) = 0;
    // No device was started (none outdated, or none of the chosen found).
    virtual void nothingStarted(const BatchSummary &) {}
    // The run ends: nothing is drawn any more.
    virtual void end() {}
};

// format and whether stdout is a terminal choose the form; counts gives the
// running batch's counts for the terminal's status line.
std::unique_ptr<CliReporter> MakeReporter(OutputFormat format, bool outIsTerminal, CliReporter::Out out,
                                          CliReporter::Counts counts);

} // namespace naxo
