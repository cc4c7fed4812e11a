/*
 * Runs the update command from the end of the update check to the final summary. checkFinished
 * picks the firmware, then either starts a following batch at once or runs the shared search,
 * whose end calls chooseDevices. chooseDevices passes its list through whenPinHolds and then
 * confirmAndRun, and startBatch hands that list to the session. The session's signals come back
 * through onReport, onVerdict and onReportWritten, and the last of these ends the run. m_chosen,
 * m_unstarted and m_batchStarted carry state between these steps. Every later step checks
 * ctx().done(), so nothing acts after the run has failed or finished.
 */
#include "cli/updatecommand.h"
#include "core/resetverdict.h"
#include "session/updatesession.h"

#include <QFileInfo>
#include <QHostAddress>
#include <algorithm>

namespace naxo {

namespace {
// Shared by both not-found paths, the one after a search and the one after following, so both give
// the same reason text.
const QString kNotFound = QStringLiteral("Not found on the network");
}

// The session signals are connected once, here, for the whole run. Verdicts and reports from a
// batch started later still reach this command.
UpdateCommand::UpdateCommand(const CommandContext &context) : Command(context)
{
    UpdateSession *s = &ctx().session;
    connect(s, &UpdateSession::jobReported, this, &UpdateCommand::onReport);
    connect(s, &UpdateSession::jobFinished, this, [this] { ctx().reporter.jobEnded(); });
    connect(s, &UpdateSession::deviceVerdict, this, &UpdateCommand::onVerdict);
    connect(s, &UpdateSession::batchReportWritten, this, &UpdateCommand::onReportWritten);
}

// Depends on m_batchStarted, which only startBatch sets. An interrupt during the search or the
// confirmation question gets the short text.
QString UpdateCommand::interruptedText() const
{
    return m_batchStarted ? QStringLiteral("Interrupted: the running jobs were cancelled; a device left mid-update "
                                           "needs another update.")
                          : QStringLiteral("Interrupted.");
}

void UpdateCommand::checkFinished(const CheckResult &check)
{
    const CliOptions &o = ctx().options;
    // A firmware file given with --firmware overrides the check's verdict. The run fails only when
    // there is no such file and the check left nothing usable.
    if (o.firmware.isEmpty() && !check.firmwareUsable) {
        ctx().fail(QStringLiteral("No usable firmware: the update check said \"%1\"; give a file with --firmware FILE.")
                       .arg(check.meaning),
                   ExitCode::NoFirmware);
        return;
    }
    if (!o.firmware.isEmpty())
        ctx().session.selectFirmware(o.firmware);
    // The follow mode skips the search and also the confirmation question: the batch starts as
    // soon as the pin holds.
    if (o.followSeconds > 0) {
        // No search first: devices join the batch as they answer.
        whenPinHolds([this] {
            StartPolicy policy = rolloutPolicy();
            policy.followMs = ctx().options.followSeconds * 1000;
            // A follow restricted to named MACs passes them on; any other choice passes an empty
            // list.
            policy.followMacs = ctx().options.choice == DeviceChoice::ByMac ? ctx().options.macs : QStringList();
            ctx().session.chooseDevices({}); // each device joins as it answers
            startBatch(policy);
        });
        return;
    }
    // Left null for AllOutdated, so that search waits its whole --wait time. A named choice can
    // end the search early once chosenAllFound returns true.
    std::function<bool()> allFound;
    if (o.choice != DeviceChoice::AllOutdated)
        allFound = [this] { return chosenAllFound(); };
    ctx().search.start(allFound, [this] { chooseDevices(); });
}

// Returns true when every MAC (ByMac) or every address (any other choice) given in the options has
// a row. An empty list gives true at once, because all_of over nothing is true.
bool UpdateCommand::chosenAllFound() const
{
    const CliOptions &o = ctx().options;
    const DeviceTable &t = ctx().session.table();
    if (o.choice == DeviceChoice::ByMac)
        return std::all_of(o.macs.cbegin(), o.macs.cend(), [&](const QString &mac) { return t.rowByMac(mac) != nullptr; });
    return std::all_of(o.ips.cbegin(), o.ips.cend(), [&](const QString &ip) { return t.findByIp(ip) >= 0; });
}

void UpdateCommand::chooseDevices()
{
    const CliOptions &o = ctx().options;
    const DeviceTable &t = ctx().session.table();
    // Both lists are rebuilt from scratch, so the result depends only on the table as it stands
    // when the search ends.
    m_chosen.clear();
    m_unstarted.clear();
    // A row in conflict is never started: named, and counted as failed. A
    // device newer than the firmware is left out unless that is wanted.
    const ExpectedBuild &firmwareBuild = ctx().session.firmware().expectedBuild();
    auto take = [this, &o, &firmwareBuild](const DeviceRow &row) {
        // With --allow-downgrade this is always false. Otherwise a device whose build key is newer
        // than the firmware's counts as a downgrade.
        const bool downgrade = !o.allowDowngrade && IsDowngrade(BuildKeyOf(row.BuildInfo), firmwareBuild.key);
        if (InConflict(row) || downgrade) {
            // A downgrade takes precedence: a row that is both in conflict and newer than the
            // firmware is listed as NotStarted with the downgrade reason.
            const UnstartedDevice u = downgrade
                ? UnstartedDevice{row.MAC, FailureKind::NotStarted,
                                  QStringLiteral("the firmware %1 is older than the device's build %2; add --allow-downgrade")
                                      .arg(firmwareBuild.text, row.BuildInfo)}
                : UnstartedDevice{row.MAC, FailureKind::Conflict, ConflictText(row)};
            // The contains checks keep a row met twice, such as two given addresses that match the
            // same row, from being listed twice.
            if (!m_unstarted.contains(u))
                m_unstarted << u;
        } else if (!m_chosen.contains(row.MAC)) {
            m_chosen << row.MAC;
        }
    };
    auto notFound = [this](const QString &chosen) { m_unstarted << UnstartedDevice{chosen, FailureKind::NotFound, kNotFound}; };
    switch (o.choice) {
    case DeviceChoice::AllOutdated:
        for (int i = 0; i < t.rowCount(); ++i) {
            // Rows the session marked as Selected are taken. Conflicting rows are also passed to
            // take, but only so they end up in m_unstarted as failures.
            if (t.rowAt(i).Update == StageCode(JobStage::Selected) || InConflict(t.rowAt(i)))
                take(t.rowAt(i));
        }
        // A staged rollout goes by address when no order was given.
        std::stable_sort(m_chosen.begin(), m_chosen.end(), [&t](const QString &a, const QString &b) {
            return QHostAddress(t.rowByMac(a)->IpAddress).toIPv4Address()
                < QHostAddress(t.rowByMac(b)->IpAddress).toIPv4Address();
        });
        break;
    case DeviceChoice::ByMac:
        for (const QString &mac : o.macs) {
            const DeviceRow *row = t.rowByMac(mac);
            // A MAC with no row is reported as not found; a MAC with a row goes through the
            // conflict and downgrade checks.
            row ? take(*row) : notFound(mac);
        }
        break;
    case DeviceChoice::ByIp:
        for (const QString &ip : o.ips) {
            bool found = false;
            // Every row with this exact address is taken, not just the first one. An address is
            // not found only when no row matches.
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
    // Each device left out gets its own line on the error stream before the summary: not found, in
    // conflict or a downgrade.
    for (const UnstartedDevice &u : std::as_const(m_unstarted)) {
        if (u.kind == FailureKind::NotFound)
            ctx().err(QStringLiteral("No device %1 answered within %2 seconds.").arg(u.chosen).arg(o.waitSeconds));
        else
            ctx().err(QStringLiteral("Device %1 is not updated: %2.").arg(u.chosen, u.reason));
    }
    // When nothing is chosen, no batch is started and the run ends here. An empty m_unstarted
    // means there was simply nothing to do and the exit is Ok. Any unstarted device makes the exit
    // Failed.
    if (m_chosen.isEmpty()) {
        BatchSummary summary;
        summary.unstarted = m_unstarted;
        summary.exit = m_unstarted.isEmpty() ? ExitCode::Ok : ExitCode::Failed;
        ctx().reporter.nothingStarted(summary);
        if (m_unstarted.isEmpty())
            ctx().err(QStringLiteral("Nothing to update: no device runs a build older than the firmware."));
        ctx().finish(summary.exit);
        return;
    }
    whenPinHolds([this] { confirmAndRun(); });
}

void UpdateCommand::whenPinHolds(const std::function<void()> &next)
{
    const CliOptions &o = ctx().options;
    UpdateSession &s = ctx().session;
    const bool signatureNeeded = s.firmware().trust().required;
    // With neither a --sha256 pin nor a required signature there is nothing to check, and next
    // runs at once.
    if (o.sha256.isEmpty() && !signatureNeeded)
        return next();
    if (s.firmware().digestPending()) { // a --firmware file is still being hashed (and its signature checked)
        // The helper object owns the connection, and deleting it drops that connection. Once the
        // digest is ready the whole check runs again from the top, unless the run has ended
        // meanwhile.
        auto *once = new QObject(this);
        connect(&s, &UpdateSession::firmwareDigestReady, once, [this, once, next] {
            once->deleteLater();
            if (!ctx().done())
                whenPinHolds(next);
        });
        return;
    }
    if (signatureNeeded) {
        // A non-empty reason means the firmware may not be sent. The run fails before any device
        // is contacted.
        if (const QString why = s.firmware().whyNotSendable(); !why.isEmpty()) {
            ctx().fail(QStringLiteral("The firmware %1 is refused: %2; nothing was sent.")
                           .arg(QFileInfo(s.firmware().file()).fileName(), why),
                       ExitCode::NoFirmware);
            return;
        }
        // An unsigned file that may still be sent only prints a warning; the run goes on.
        if (s.firmware().sentUnsigned())
            ctx().err(QStringLiteral("The firmware %1 has no signature; it is sent as --allow-unsigned asks, and the "
                                     "report says so.")
                          .arg(QFileInfo(s.firmware().file()).fileName()));
    }
    if (o.sha256.isEmpty())
        return next();
    const QString actual = s.firmware().sha256();
    // An exact text comparison. A digest that is not known yet shows as "unknown" in the message,
    // and the run fails with the Usage exit code.
    if (actual != o.sha256) {
        ctx().fail(QStringLiteral("The firmware %1 has SHA-256 %2, not the %3 that --sha256 asks for; nothing was sent.")
                       .arg(QFileInfo(s.firmware().file()).fileName(),
                            actual.isEmpty() ? QStringLiteral("unknown") : actual, o.sha256),
                   ExitCode::Usage);
        return;
    }
    s.setPinnedSha256(o.sha256); // and the bytes read at the start are checked again
    next();
}

void UpdateCommand::confirmAndRun()
{
    const CliOptions &o = ctx().options;
    // The confirmation path and the --yes path share this lambda, so both start exactly the same
    // batch.
    const auto run = [this] {
        // Ticked right before the start: a status result merged meanwhile
        // cannot add a device that was not chosen.
        ctx().session.chooseDevices(m_chosen);
        StartPolicy policy = rolloutPolicy();
        // The order is m_chosen as chooseDevices left it: the address order for AllOutdated,
        // otherwise the order the options gave.
        policy.order = m_chosen;
        startBatch(policy);
    };
    if (o.yes) {
        run();
        return;
    }
    // Without a confirm callback there is no way to ask. Starting without an answer is refused
    // rather than assumed.
    if (!ctx().confirm) {
        ctx().fail(QStringLiteral("Not updating without confirmation: there is no terminal to ask, so add --yes."),
                   ExitCode::Usage);
        return;
    }
    const UpdateSession &s = ctx().session;
    // For example, three chosen devices and the file fw.naxo give "These 3 devices get fw.naxo:",
    // then one line per device. The file name comes from --firmware when given, otherwise from the
    // session's firmware.
    QString question = QStringLiteral("These %1 devices get %2:\n")
                           .arg(m_chosen.size())
                           .arg(QFileInfo(o.firmware.isEmpty() ? s.firmware().file() : o.firmware).fileName());
    for (const QString &mac : std::as_const(m_chosen)) {
        const DeviceRow &row = *s.table().rowByMac(mac); // chosen: in the table
        question += QStringLiteral("  %1\n").arg(DeviceChangeLine(row.IpAddress, row.Name, row.BuildInfo));
    }
    question += QStringLiteral("Update them now? [y/N] ");
    ctx().confirm(question, [this, run](bool yes) {
        // The answer may arrive after an interrupt or another failure; it is then ignored.
        if (ctx().done())
            return;
        if (yes)
            run();
        else
            ctx().fail(QStringLiteral("Nothing was updated."), ExitCode::Failed);
    });
}

// Holds only the options shared by both paths. The follow fields and the device order are filled
// in by the callers.
StartPolicy UpdateCommand::rolloutPolicy() const
{
    StartPolicy policy;
    policy.canary = ctx().options.canary;
    policy.maxParallel = ctx().options.maxParallel;
    policy.haltOnFailure = ctx().options.haltOnFailure;
    return policy;
}

void UpdateCommand::startBatch(const StartPolicy &policy)
{
    // The stored result also decides interruptedText and whether onReportWritten produces a
    // summary.
    m_batchStarted = ctx().session.startBatch(policy);
    if (!m_batchStarted) {
        ctx().fail(QStringLiteral("The update could not start."), ExitCode::Failed);
        return;
    }
    ctx().reporter.batchStarted();
}

void UpdateCommand::onReport(const JobReport &report)
{
    // The name is empty when the device has no row in the table.
    ctx().reporter.jobReported(report, nameOf(report.mac));
}

void UpdateCommand::onVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text)
{
    // Only devices in the session's ledger are reported, so a verdict for any other MAC is
    // dropped.
    if (!ctx().session.ledger().contains(mac)) // a device that joined while following is in it too
        return;
    const DeviceRow *row = ctx().session.table().rowByMac(mac);
    // A device whose row has gone is still reported, with an empty address.
    ctx().reporter.verdict({mac, row ? row->IpAddress : QString(), nameOf(mac), outcome, text});
}

void UpdateCommand::onReportWritten(const QString &reportPath, int confirmed, int failed)
{
    // Ignored before a batch has started or after the run has already ended.
    if (ctx().done() || !m_batchStarted)
        return;
    const CliOptions &o = ctx().options;
    const UpdateSession &s = ctx().session;
    // Only a follow restricted to named MACs can leave named devices out of the ledger. Each one
    // gets a reason here, because chooseDevices never ran in this mode.
    if (o.followSeconds > 0 && o.choice == DeviceChoice::ByMac) {
        // Named, and never seen in the time given, or claimed by two peers.
        for (const QString &mac : o.macs) {
            if (s.ledger().contains(mac))
                continue;
            const DeviceRow *row = s.table().rowByMac(mac);
            if (row && InConflict(*row)) {
                m_unstarted << UnstartedDevice{mac, FailureKind::Conflict, ConflictText(*row)};
                ctx().err(QStringLiteral("Device %1 was not updated: %2.").arg(mac, ConflictText(*row)));
            } else {
                m_unstarted << UnstartedDevice{mac, FailureKind::NotFound, kNotFound};
                ctx().err(QStringLiteral("No device %1 answered within %2 seconds.").arg(mac).arg(o.followSeconds));
            }
        }
    }
    const Rollout &rollout = s.runner().rollout();
    if (rollout.halted()) {
        int notStarted = 0;
        // The bool adds 1 for each record that failed as NotStarted, so this counts the devices
        // the halt kept from starting.
        for (const DeviceRecord &d : s.ledger().records())
            notStarted += d.outcome.failure == FailureKind::NotStarted;
        ctx().err(QStringLiteral("The rollout stopped: %1; %2 devices were not started.")
                      .arg(rollout.haltReason())
                      .arg(notStarted));
    }
    BatchSummary summary;
    summary.devices = s.ledger().records();
    summary.unstarted = m_unstarted;
    summary.reportPath = reportPath;
    summary.confirmed = confirmed;
    summary.failed = failed;
    // The exit is Failed when any job failed or any chosen device was never started. For example,
    // 3 confirmed, 0 failed and one MAC not found still exits Failed.
    summary.exit = failed > 0 || !m_unstarted.isEmpty() ? ExitCode::Failed : ExitCode::Ok;
    ctx().reporter.summary(summary);
    ctx().finish(summary.exit);
}

// An empty name when the MAC has no row, which keeps the report lines usable for devices that are
// gone.
QString UpdateCommand::nameOf(const QString &mac) const
{
    const DeviceRow *row = ctx().session.table().rowByMac(mac);
    return row ? row->Name : QString();
}

} // namespace naxo
