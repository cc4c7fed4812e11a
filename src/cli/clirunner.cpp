#include "cli/clirunner.h"
#include "core/catalogue.h"

#include <QFileInfo>
#include <QHostAddress>

namespace naxo {

namespace {
constexpr int kSettlePollMs = 100;
}

CliRunner::CliRunner(CliOptions options, SessionEnvironment environment, QList<Adapter> adapters, CliIo io,
                     QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_env(std::move(environment)),
      m_adapters(std::move(adapters)), m_io(std::move(io)), m_steps(stepsOf(m_options.command))
{
    if (m_options.deadlineSeconds > 0)
        m_env.resetDeadlineMs = m_options.deadlineSeconds * 1000;
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &CliRunner::onSearchTimeOver);
    m_settleTimer.setInterval(kSettlePollMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &CliRunner::pollSettled);
    // --wait is a bound: a network that keeps asking for status queries
    // (a crowd of made-up senders) does not hold the command for ever.
    m_hardStop.setSingleShot(true);
    connect(&m_hardStop, &QTimer::timeout, this, &CliRunner::onHardStop);
}

CliRunner::~CliRunner() = default;

void CliRunner::start()
{
    QString localHost;
    const QString &wanted = m_options.adapter;
    if (!wanted.isEmpty() && wanted.compare(QLatin1String("all"), Qt::CaseInsensitive) != 0) {
        QStringList known;
        for (const Adapter &a : std::as_const(m_adapters)) {
            if (a.description == wanted || a.address == wanted)
                localHost = a.address;
            known << QStringLiteral("%1 (%2)").arg(a.description, a.address);
        }
        if (localHost.isEmpty()) {
            fail(known.isEmpty()
                     ? QStringLiteral("No network adapter named '%1': this PC has no Ethernet adapter with an IPv4 address.").arg(wanted)
                     : QStringLiteral("No network adapter named '%1'; the adapters are: %2.").arg(wanted, known.join(QStringLiteral(", "))),
                 ExitCode::Usage);
            return;
        }
    }
    m_session = std::make_unique<UpdateSession>(m_env);
    UpdateSession *s = m_session.get();
    s->setLocalHost(localHost);
    connect(s, &UpdateSession::updateCheckFinished, this,
            [this](const UpdateCheckOutcome &outcome, const QString &) { onCheckFinished(outcome); });
    connect(s, &UpdateSession::activationFailed, this, [this] {
        fail(QStringLiteral("Port %1 is in use by another program (is NAXO Updater running?), so the search cannot start.")
                 .arg(m_env.profile.discoveryLocalPort),
             ExitCode::Failed);
    });
    connect(s, &UpdateSession::searchRequestFailed, this, [this](const QString &reason) {
        m_io.err(QStringLiteral("Search request not sent: %1.").arg(reason));
    });
    connect(s, &UpdateSession::jobReported, this, &CliRunner::onReport);
    connect(s, &UpdateSession::jobFinished, this,
            [this] { refreshStatusLine(); });
    connect(s, &UpdateSession::deviceVerdict, this, &CliRunner::onVerdict);
    connect(s, &UpdateSession::batchReportWritten, this, &CliRunner::onBatchSettled);
    s->start(m_steps.searches);
}

CliRunner::CommandSteps CliRunner::stepsOf(CliCommand command)
{
    switch (command) {
    case CliCommand::List: return {true, &CliRunner::noteFailedCheck, &CliRunner::listDevices};
    case CliCommand::Check: return {false, &CliRunner::printCheck, nullptr};
    case CliCommand::Update: return {true, &CliRunner::takeFirmware, &CliRunner::chooseAndConfirm};
    }
    return {false, &CliRunner::printCheck, nullptr};
}

void CliRunner::interrupt()
{
    if (m_done)
        return;
    if (m_batchStarted)
        m_io.err(QStringLiteral("Interrupted: the running jobs were cancelled; a device left mid-update needs another update."));
    else
        m_io.err(QStringLiteral("Interrupted."));
    finish(ExitCode::Interrupted);
}

// ---- Update check --------------------------------------------------------

void CliRunner::onCheckFinished(const UpdateCheckOutcome &outcome)
{
    const UpdateSession &s = *m_session;
    m_checkMeaning = outcome.info.isEmpty() ? QStringLiteral("no result") : outcome.info;
    m_firmwareUsable = outcome.firmwareUsable && !s.firmware().file().isEmpty();

    (this->*m_steps.afterCheck)();
    if (m_done || !m_steps.searches)
        return;
    if (m_options.followSeconds > 0) {
        // No search first: devices join the batch as they answer.
        whenPinHolds([this] { startFollowing(); });
        return;
    }
    m_searchTimer.start(m_options.waitSeconds * 1000);
    m_settleTimer.start(); // a chosen list of devices may all be in before the time is over
}

void CliRunner::printCheck()
{
    const UpdateSession &s = *m_session;
    CheckFacts facts;
    facts.status = s.firmware().catalogueEntry().Status;
    facts.meaning = m_checkMeaning;
    facts.entry = s.firmware().catalogueEntry();
    if (m_firmwareUsable) {
        facts.firmwarePath = s.firmware().file();
        facts.firmwareSize = QFileInfo(s.firmware().file()).size();
        facts.firmwareSha256 = s.firmware().sha256();
    }
    m_io.out(m_options.format == OutputFormat::Json ? CheckJson(facts) : CheckText(facts));
    finish(m_firmwareUsable ? ExitCode::Ok : ExitCode::NoFirmware);
}

void CliRunner::noteFailedCheck()
{
    if (!catalogueBuild().known())
        m_io.err(QStringLiteral("The update check failed (\"%1\"), so the outdated column is empty.").arg(m_checkMeaning));
    else if (!m_firmwareUsable)
        m_io.err(QStringLiteral("The update check said \"%1\", so there is no firmware to send; outdated means "
                                "older than the catalogue's build %2.")
                     .arg(m_checkMeaning, m_session->firmware().catalogueEntry().BuildInfo));
}

void CliRunner::takeFirmware()
{
    if (m_options.firmware.isEmpty() && !m_firmwareUsable) {
        fail(QStringLiteral("No usable firmware: the update check said \"%1\"; give a file with --firmware FILE.")
                 .arg(m_checkMeaning),
             ExitCode::NoFirmware);
        return;
    }
    if (!m_options.firmware.isEmpty())
        m_session->selectFirmware(m_options.firmware);
}

BuildKey CliRunner::catalogueBuild() const
{
    return CatalogueBuildToCompare(m_session->firmware().catalogueEntry());
}

// ---- Discovery -------------------------------------------------------------

void CliRunner::onSearchTimeOver()
{
    m_hardStop.start(m_session->profile().statusTimeoutSec * 1000 + kSettlePollMs);
    pollSettled();
}

void CliRunner::onHardStop()
{
    if (m_done)
        return;
    m_settleTimer.stop();
    const int unanswered = m_session->discovery().unansweredReplies();
    if (unanswered > 0) {
        m_io.err(QStringLiteral("%1 discovery replies were still unanswered after %2 seconds; going on with the %3 "
                                "devices listed.")
                     .arg(unanswered).arg(m_options.waitSeconds).arg(m_session->table().rowCount()));
    }
    (this->*m_steps.afterSearch)();
}

bool CliRunner::chosenAllFound() const
{
    const DeviceTable &t = m_session->table();
    if (m_options.choice == DeviceChoice::ByMac) {
        return std::all_of(m_options.macs.cbegin(), m_options.macs.cend(),
                           [&](const QString &mac) { return t.rowByMac(mac) != nullptr; });
    }
    return std::all_of(m_options.ips.cbegin(), m_options.ips.cend(),
                       [&](const QString &ip) { return t.findByIp(ip) >= 0; });
}

void CliRunner::pollSettled()
{
    if (m_done || !m_session->discovery().settled())
        return;
    const bool timeOver = !m_searchTimer.isActive();
    const bool byList = m_options.choice != DeviceChoice::AllOutdated; // only update chooses by list
    if (!timeOver && !(byList && chosenAllFound()))
        return;
    m_searchTimer.stop();
    m_settleTimer.stop();
    m_hardStop.stop();
    (this->*m_steps.afterSearch)();
}

void CliRunner::listDevices()
{
    const QList<ListedDevice> devices = ListedDevices(m_session->table(), catalogueBuild());
    switch (m_options.format) {
    case OutputFormat::Json:
        m_io.out(DeviceListJson(devices, catalogueBuild().known() ? m_session->firmware().catalogueEntry().BuildInfo : QString()));
        break;
    case OutputFormat::Csv: m_io.out(DeviceListCsv(devices)); break;
    case OutputFormat::Text: m_io.out(DeviceListText(devices)); break;
    }
    if (devices.isEmpty())
        m_io.err(QStringLiteral("No device answered within %1 seconds.").arg(m_options.waitSeconds));
    finish(ExitCode::Ok);
}

// ---- Batch ------------------------------------------------------------------

void CliRunner::chooseAndConfirm()
{
    const DeviceTable &t = m_session->table();
    m_chosen.clear();
    m_unstarted.clear();
    // A row in conflict is never started: named, and counted as failed.
    auto take = [this](const DeviceRow &row) {
        if (InConflict(row)) {
            const UnstartedDevice u{row.MAC, FailureKind::Conflict, row.Progress};
            if (!m_unstarted.contains(u))
                m_unstarted << u;
        } else if (!m_chosen.contains(row.MAC)) {
            m_chosen << row.MAC;
        }
    };
    auto notFound = [this](const QString &chosen) {
        m_unstarted << UnstartedDevice{chosen, FailureKind::NotFound, QStringLiteral("Not found on the network")};
    };
    switch (m_options.choice) {
    case DeviceChoice::AllOutdated:
        for (int i = 0; i < t.rowCount(); ++i) {
            if (t.rowAt(i).Update == StageCode(JobStage::Selected) || InConflict(t.rowAt(i)))
                take(t.rowAt(i));
        }
        break;
    case DeviceChoice::ByMac:
        for (const QString &mac : std::as_const(m_options.macs)) {
            const DeviceRow *row = t.rowByMac(mac);
            row ? take(*row) : notFound(mac);
        }
        break;
    case DeviceChoice::ByIp:
        for (const QString &ip : std::as_const(m_options.ips)) {
            bool found = false;
            for (int i = 0; i < t.rowCount(); ++i) {
                if (t.rowAt(i).IpAddress == ip) {
                    take(t.rowAt(i));
                    found = true;
                }
            }
            if (!found)
                notFound(ip);
        }
        break;
    }
    if (m_options.choice == DeviceChoice::AllOutdated) {
        // A staged rollout goes by address when no order was given.
        std::stable_sort(m_chosen.begin(), m_chosen.end(), [&t](const QString &a, const QString &b) {
            return QHostAddress(t.rowByMac(a)->IpAddress).toIPv4Address() < QHostAddress(t.rowByMac(b)->IpAddress).toIPv4Address();
        });
    }
    for (const UnstartedDevice &u : std::as_const(m_unstarted)) {
        if (u.kind == FailureKind::NotFound)
            m_io.err(QStringLiteral("No device %1 answered within %2 seconds.").arg(u.chosen).arg(m_options.waitSeconds));
        else
            m_io.err(QStringLiteral("Device %1 is not updated: %2.").arg(u.chosen, u.reason));
    }
    if (m_chosen.isEmpty()) {
        const ExitCode code = m_unstarted.isEmpty() ? ExitCode::Ok : ExitCode::Failed;
        if (m_options.format == OutputFormat::Json)
            m_io.out(SummaryJson({}, m_unstarted, QString(), code) + '\n');
        if (m_unstarted.isEmpty())
            m_io.err(QStringLiteral("Nothing to update: no device runs a build older than the firmware."));
        finish(code);
        return;
    }
    whenPinHolds([this] { confirmAndRun(); });
}

void CliRunner::whenPinHolds(const std::function<void()> &next)
{
    if (m_options.sha256.isEmpty())
        return next();
    if (m_session->firmware().digestPending()) { // a --firmware file is still being hashed
        auto *once = new QObject(this);
        connect(m_session.get(), &UpdateSession::firmwareDigestReady, once, [this, once, next] {
            once->deleteLater();
            if (!m_done)
                whenPinHolds(next);
        });
        return;
    }
    const QString actual = m_session->firmware().sha256();
    if (actual != m_options.sha256) {
        fail(QStringLiteral("The firmware %1 has SHA-256 %2, not the %3 that --sha256 asks for; nothing was sent.")
                 .arg(QFileInfo(m_session->firmware().file()).fileName(), actual.isEmpty() ? QStringLiteral("unknown") : actual,
                      m_options.sha256),
             ExitCode::Usage);
        return;
    }
    m_session->setPinnedSha256(m_options.sha256); // and the bytes read at the start are checked again
    next();
}

void CliRunner::confirmAndRun()
{
    const DeviceTable &t = m_session->table();
    if (m_options.yes) {
        runBatch();
        return;
    }
    if (!m_io.inIsTerminal || !m_io.confirm) {
        fail(QStringLiteral("Not updating without confirmation: there is no terminal to ask, so add --yes."), ExitCode::Usage);
        return;
    }
    QString question = QStringLiteral("These %1 devices get %2:\n").arg(m_chosen.size())
                           .arg(QFileInfo(m_options.firmware.isEmpty() ? m_session->firmware().file() : m_options.firmware).fileName());
    for (const QString &mac : std::as_const(m_chosen)) {
        const DeviceRow &row = *t.rowByMac(mac); // chosen: in the table
        question += QStringLiteral("  %1\n").arg(DeviceChangeLine(row.IpAddress, row.Name, row.BuildInfo));
    }
    question += QStringLiteral("Update them now? [y/N] ");
    m_io.confirm(question, [this](bool yes) {
        if (m_done)
            return;
        if (yes)
            runBatch();
        else
            fail(QStringLiteral("Nothing was updated."), ExitCode::Failed);
    });
}

void CliRunner::runBatch()
{
    // Ticked right before the start: a status result merged meanwhile
    // cannot add a device that was not chosen.
    m_session->chooseDevices(m_chosen);
    StartPolicy policy = rolloutPolicy();
    policy.order = m_chosen;
    m_batchStarted = m_session->startBatch(policy);
    if (!m_batchStarted) {
        fail(QStringLiteral("The update could not start."), ExitCode::Failed);
        return;
    }
    refreshStatusLine();
}

StartPolicy CliRunner::rolloutPolicy() const
{
    StartPolicy policy;
    policy.canary = m_options.canary;
    policy.maxParallel = m_options.maxParallel;
    policy.haltOnFailure = m_options.haltOnFailure;
    return policy;
}

void CliRunner::startFollowing()
{
    StartPolicy policy = rolloutPolicy();
    policy.followMs = m_options.followSeconds * 1000;
    policy.followMacs = m_options.choice == DeviceChoice::ByMac ? m_options.macs : QStringList();
    m_session->chooseDevices({}); // each device joins as it answers
    m_batchStarted = m_session->startBatch(policy);
    if (!m_batchStarted) {
        fail(QStringLiteral("The update could not start."), ExitCode::Failed);
        return;
    }
    refreshStatusLine();
}

void CliRunner::onReport(const JobReport &report)
{
    if (m_options.format == OutputFormat::Json) {
        m_io.out(ReportEventJson(report, nameOf(report.mac)) + '\n');
        return;
    }
    if (m_io.outIsTerminal) {
        refreshStatusLine();
        return;
    }
    QString &last = m_lastText[report.mac];
    if (last == report.text)
        return;
    // A log reads better with the upload in tens than in single percents.
    int &shown = m_shownPercent[report.mac];
    const bool uploadStep = report.stage == JobStage::Updating && report.percent > 0 && report.percent < 100;
    if (uploadStep && report.percent / 10 == shown / 10)
        return;
    shown = uploadStep ? report.percent : 0;
    last = report.text;
    showLine(DeviceChangeLine(report.deviceIp, nameOf(report.mac), report.text));
}

void CliRunner::onVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text)
{
    if (!m_session->ledger().contains(mac)) // a device that joined while following is in it too
        return;
    const DeviceRow *row = m_session->table().rowByMac(mac);
    const QString ip = row ? row->IpAddress : QString();
    if (m_options.format == OutputFormat::Json) {
        m_io.out(VerdictEventJson(mac, ip, nameOf(mac), outcome, text) + '\n');
        return;
    }
    QString &last = m_lastText[mac];
    if (last == text && !m_io.outIsTerminal)
        return; // a failed job's last report is its verdict: one line is enough
    last = text;
    showLine(DeviceChangeLine(ip, nameOf(mac), text));
}

void CliRunner::onBatchSettled(const QString &reportPath, int confirmed, int failed)
{
    if (m_done || !m_batchStarted)
        return;
    if (m_options.followSeconds > 0 && m_options.choice == DeviceChoice::ByMac) {
        // Named, and never seen in the time given.
        for (const QString &mac : std::as_const(m_options.macs)) {
            if (!m_session->ledger().contains(mac)) {
                m_unstarted << UnstartedDevice{mac, FailureKind::NotFound, QStringLiteral("Not found on the network")};
                m_io.err(QStringLiteral("No device %1 answered within %2 seconds.").arg(mac).arg(m_options.followSeconds));
            }
        }
    }
    const Rollout &rollout = m_session->runner().rollout();
    if (rollout.halted()) {
        int notStarted = 0;
        for (const DeviceOutcome &d : m_session->ledger().outcomes())
            notStarted += d.outcome.failure == FailureKind::NotStarted;
        m_io.err(QStringLiteral("The rollout stopped: %1; %2 devices were not started.")
                     .arg(rollout.haltReason()).arg(notStarted));
    }
    const ExitCode code = failed > 0 || !m_unstarted.isEmpty() ? ExitCode::Failed : ExitCode::Ok;
    if (m_options.format == OutputFormat::Json) {
        m_io.out(SummaryJson(m_session->ledger().outcomes(), m_unstarted, reportPath, code) + '\n');
    } else {
        endStatusLine(); // the last counts stay on screen above the summary
        showLine(BatchSummaryText(confirmed, failed + int(m_unstarted.size()), reportPath));
    }
    finish(code);
}

// ---- Output -----------------------------------------------------------------

void CliRunner::showLine(const QString &line)
{
    if (m_io.outIsTerminal && m_statusLineShown) {
        m_io.out(("\r\033[K" + line + u'\n').toUtf8());
        m_statusLineShown = false; // drawn again below the new line
        refreshStatusLine();
        return;
    }
    m_io.out((line + u'\n').toUtf8());
}

void CliRunner::refreshStatusLine()
{
    if (!m_io.outIsTerminal || m_options.format == OutputFormat::Json || !m_batchStarted || m_done)
        return;
    const QString line = BatchStatusLine(m_session->ledger().counts());
    if (m_statusLineShown && line == m_statusLine)
        return;
    m_io.out(("\r\033[K" + line).toUtf8());
    m_statusLine = line;
    m_statusLineShown = true;
}

void CliRunner::endStatusLine()
{
    // Drawn once more with the latest counts; what follows starts on a
    // line of its own.
    if (!m_statusLineShown)
        return;
    m_io.out(("\r\033[K" + BatchStatusLine(m_session->ledger().counts()) + u'\n').toUtf8());
    m_statusLineShown = false;
}

QString CliRunner::nameOf(const QString &mac) const
{
    const DeviceRow *row = m_session->table().rowByMac(mac);
    return row ? row->Name : QString();
}

// ---- End ----------------------------------------------------------------------

void CliRunner::fail(const QString &sentence, ExitCode code)
{
    m_io.err(sentence);
    finish(code);
}

void CliRunner::finish(ExitCode code)
{
    if (m_done)
        return;
    m_done = true;
    m_searchTimer.stop();
    m_settleTimer.stop();
    m_hardStop.stop();
    endStatusLine();
    if (m_session)
        m_session->shutdown(); // cancels and joins every worker, bounded
    emit finished(ExitValue(code));
}

} // namespace naxo
