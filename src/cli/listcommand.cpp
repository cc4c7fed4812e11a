/*
 * Holds the two commands that act once the update check has ended. CheckCommand reports the
 * catalogue entry and, when usable, the firmware file, then ends at once. ListCommand warns about
 * a weak check, searches, and then lists the table against the catalogue build.
 */
#include "cli/listcommand.h"
#include "core/catalogue.h"
#include "session/updatesession.h"

#include <QFileInfo>

namespace naxo {

void ListCommand::checkFinished(const CheckResult &check)
{
    const TAktVersions &entry = ctx().session.firmware().catalogueEntry();
    // An unknown catalogue build leaves nothing to compare against. A known one still marks
    // outdated devices even when there is no firmware file.
    if (!CatalogueBuildToCompare(entry).known())
        ctx().err(QStringLiteral("The update check failed (\"%1\"), so the outdated column is empty.").arg(check.meaning));
    else if (!check.firmwareUsable)
        ctx().err(QStringLiteral("The update check said \"%1\", so there is no firmware to send; outdated means "
                                 "older than the catalogue's build %2.")
                      .arg(check.meaning, entry.BuildInfo));
    // No allFound test is passed, so the search runs until its time is over.
    ctx().search.start(nullptr, [this] { listDevices(); });
}

void ListCommand::listDevices()
{
    const UpdateSession &s = ctx().session;
    const BuildKey build = CatalogueBuildToCompare(s.firmware().catalogueEntry());
    const QList<ListedDevice> devices = ListedDevices(s.table(), build);
    // An empty build string goes out when the catalogue build is unknown.
    ctx().reporter.deviceList(devices, build.known() ? s.firmware().catalogueEntry().BuildInfo : QString());
    if (devices.isEmpty())
        ctx().err(QStringLiteral("No device answered within %1 seconds.").arg(ctx().options.waitSeconds));
    // An empty device list still ends with Ok.
    ctx().finish(ExitCode::Ok);
}

void CheckCommand::checkFinished(const CheckResult &check)
{
    const UpdateSession &s = ctx().session;
    CheckFacts facts;
    facts.status = s.firmware().catalogueEntry().Status;
    facts.meaning = check.meaning;
    facts.entry = s.firmware().catalogueEntry();
    if (check.firmwareUsable) {
        facts.firmwarePath = s.firmware().file();
        facts.firmwareSize = QFileInfo(s.firmware().file()).size();
        facts.firmwareSha256 = s.firmware().sha256();
        facts.firmwareSigner = s.firmware().keyId();
    }
    ctx().reporter.check(facts);
    ctx().finish(check.firmwareUsable ? ExitCode::Ok : ExitCode::NoFirmware);
}

} // namespace naxo
