#include "cli/clireporter.h"

namespace naxo {

namespace {

// What a job's failure already said in its last report: the verdict of a
// job that failed at one of its steps adds no line of its own.
bool saidByTheJob(FailureKind kind)
{
    return kind == FailureKind::FirmwareFile || kind == FailureKind::Upload || kind == FailureKind::Install;
}

class JsonReporter : public CliReporter {
public:
    explicit JsonReporter(Out out) : m_out(std::move(out)) {}
    void deviceList(const QList<ListedDevice> &devices, const QString &catalogueBuild) override
    {
        m_out(DeviceListJson(devices, catalogueBuild));
    }
    void check(const CheckFacts &facts) override { m_out(CheckJson(facts)); }
    void jobReported(const JobReport &report, const QString &name) override
    {
        m_out(ReportEventJson(report, name) + '\n');
    }
    void verdict(const VerdictEvent &e) override
    {
        m_out(VerdictEventJson(e.mac, e.ip, e.name, e.outcome, e.text) + '\n');
    }
    void summary(const BatchSummary &s) override
    {
        m_out(SummaryJson(s.devices, s.unstarted, s.reportPath, s.exit) + '\n');
    }
    void nothingStarted(const BatchSummary &s) override { summary(s); }

private:
    Out m_out;
};

// One line per change: what a log or a pipe reads best.
class LineReporter : public CliReporter {
public:
    LineReporter(OutputFormat format, Out out) : m_format(format), m_out(std::move(out)) {}
    void deviceList(const QList<ListedDevice> &devices, const QString &) override
    {
        m_out(m_format == OutputFormat::Csv ? DeviceListCsv(devices) : DeviceListText(devices));
    }
    void check(const CheckFacts &facts) override { m_out(CheckText(facts)); }
    void jobReported(const JobReport &report, const QString &name) override
    {
        ShownState &shown = m_shown[report.mac];
        if (shown.text == report.text)
            return;
        // A log reads better with the upload in tens than in single percents.
        const bool uploadStep = report.stage == JobStage::Updating && report.percent > 0 && report.percent < 100;
        if (uploadStep && report.percent / 10 == shown.percent / 10)
            return;
        shown.percent = uploadStep ? report.percent : 0;
        shown.text = report.text;
        line(DeviceChangeLine(report.deviceIp, name, report.text));
    }
    void verdict(const VerdictEvent &e) override
    {
        if (!saidByTheJob(e.outcome.failure))
            line(DeviceChangeLine(e.ip, e.name, e.text));
    }
    void summary(const BatchSummary &s) override
    {
        line(BatchSummaryText(s.confirmed, s.failed + int(s.unstarted.size()), s.reportPath));
    }

protected:
    virtual void line(const QString &text) { m_out((text + u'\n').toUtf8()); }
    const Out &out() const { return m_out; }

private:
    struct ShownState {
        QString text;
        int percent = 0; // the upload percentage last shown
    };
    OutputFormat m_format;
    Out m_out;
    QHash<QString, ShownState> m_shown; // per MAC
};

// A person watches: one status line counts where the devices are and is
// drawn again below each line that is printed.
class TerminalReporter : public LineReporter {
public:
    TerminalReporter(OutputFormat format, Out out, Counts counts)
        : LineReporter(format, std::move(out)), m_counts(std::move(counts))
    {
    }
    void batchStarted() override
    {
        m_batch = true;
        refresh();
    }
    void jobReported(const JobReport &, const QString &) override { refresh(); }
    void jobEnded() override { refresh(); }
    void verdict(const VerdictEvent &e) override { line(DeviceChangeLine(e.ip, e.name, e.text)); }
    void summary(const BatchSummary &s) override
    {
        end(); // the last counts stay on screen above the summary
        LineReporter::summary(s);
    }
    void end() override
    {
        // Drawn once more with the latest counts; what follows starts on a
        // line of its own.
        if (m_shown)
            out()(("\r\033[K" + BatchStatusLine(m_counts()) + u'\n').toUtf8());
        m_shown = false;
        m_batch = false;
    }

protected:
    void line(const QString &text) override
    {
        if (!m_shown) {
            LineReporter::line(text);
            return;
        }
        out()(("\r\033[K" + text + u'\n').toUtf8());
        m_shown = false; // drawn again below the new line
        refresh();
    }

private:
    void refresh()
    {
        if (!m_batch)
            return;
        const QString status = BatchStatusLine(m_counts());
        if (m_shown && status == m_status)
            return;
        out()(("\r\033[K" + status).toUtf8());
        m_status = status;
        m_shown = true;
    }
    Counts m_counts;
    QString m_status; // as last drawn
    bool m_shown = false;
    bool m_batch = false;
};

} // namespace

std::unique_ptr<CliReporter> MakeReporter(OutputFormat format, bool outIsTerminal, CliReporter::Out out,
                                          CliReporter::Counts counts)
{
    if (format == OutputFormat::Json)
        return std::make_unique<JsonReporter>(std::move(out));
    if (outIsTerminal)
        return std::make_unique<TerminalReporter>(format, std::move(out), std::move(counts));
    return std::make_unique<LineReporter>(format, std::move(out));
}

} // namespace naxo
