/*
 * Serves the firmware subcommand without a session. It finds the per-user download folder, opens
 * the archive there and loads the trusted keys. It then lists the kept firmware, exports one build
 * as a bundle, or imports a bundle into the archive. The exit code is returned directly, with
 * results written through io.out and sentences through io.err.
 */
#include "cli/firmwarecommand.h"
#include "net/firmwarearchive.h"
#include "net/userfolders.h"
#include "store/firmwarebundle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace naxo {

namespace {

QJsonObject entryJson(const ArchivedFirmware &e)
{
    // The JSON keeps the full ISO timestamp, while the text list shows only the local date.
    return QJsonObject{{QStringLiteral("model"), e.model},
                       {QStringLiteral("build"), e.build},
                       {QStringLiteral("file"), e.fileName},
                       {QStringLiteral("size"), e.size},
                       {QStringLiteral("sha256"), e.sha256},
                       {QStringLiteral("signer"), e.keyId},
                       {QStringLiteral("kept"), e.kept.toString(Qt::ISODate)}};
}

QByteArray listText(const QList<ArchivedFirmware> &entries)
{
    // The header's spacing matches the widths below: build padded to 12, date to 10 and signer to
    // 17. Longer values push the later columns right instead of being cut.
    QByteArray text = "BUILD        KEPT        SIGNER            SHA256                                                            FILE\n";
    for (const ArchivedFirmware &e : entries) {
        // The last arg() fills %4 and %5 together, with the digest and the file name.
        text += QStringLiteral("%1 %2  %3 %4  %5\n")
                    .arg(e.build, -12)
                    .arg(e.kept.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")), -10)
                    .arg(e.keyId.isEmpty() ? QStringLiteral("(not signed)") : e.keyId, -17)
                    .arg(e.sha256, e.fileName)
                    .toUtf8();
    }
    return text;
}

} // namespace

ExitCode RunFirmwareCommand(const CliOptions &options, const SessionEnvironment &environment, const CliIo &io)
{
    const QString downloads = DownloadFolder(environment.appDataDir);
    // Without a data folder there is no archive, so every action fails here.
    if (downloads.isEmpty()) {
        io.err(QStringLiteral("No per-user data folder (APPDATA is not set): there is no firmware archive."));
        return ExitCode::Failed;
    }
    FirmwareArchive archive(downloads);
    // Keys are loaded before the action is known, so their warnings appear even for list.
    const TrustedKeys trust = LoadTrustedKeys(environment.trustedKeysFolder, environment.trustedKeyFiles);
    for (const QString &warning : trust.warnings)
        io.err(warning);
    switch (options.firmwareAction) {
    case FirmwareAction::List: {
        const QList<ArchivedFirmware> entries = archive.entries();
        if (options.format == OutputFormat::Json) {
            QJsonArray list;
            for (const ArchivedFirmware &e : entries)
                list.append(entryJson(e));
            io.out(QJsonDocument(QJsonObject{{QStringLiteral("firmware"), list}}).toJson(QJsonDocument::Indented));
        } else {
            io.out(listText(entries));
        }
        return ExitCode::Ok;
    }
    case FirmwareAction::Export: {
        const std::optional<ArchivedFirmware> entry = archive.find(options.bundleBuild);
        if (!entry) {
            io.err(QStringLiteral("No kept firmware of build %1; 'naxo-cli firmware list' shows what is kept.").arg(options.bundleBuild));
            return ExitCode::Failed;
        }
        // An empty string from ExportBundle means the bundle was written.
        if (const QString error = ExportBundle(*entry, trust, options.bundleFile); !error.isEmpty()) {
            io.err(error);
            return ExitCode::Failed;
        }
        io.out(QStringLiteral("Exported %1 (%2) to %3\n").arg(entry->build, entry->fileName, options.bundleFile).toUtf8());
        return ExitCode::Ok;
    }
    case FirmwareAction::Import: {
        QString why;
        const std::optional<ArchivedFirmware> kept = ImportBundle(options.bundleFile, archive, trust, &why);
        if (!kept) {
            io.err(QStringLiteral("The bundle %1 is refused: %2.").arg(options.bundleFile, why));
            // A refused bundle ends with NoFirmware, not with the Failed that a missing build
            // gives.
            return ExitCode::NoFirmware;
        }
        io.out(QStringLiteral("Imported %1 (%2, signer %3)\n")
                   .arg(kept->build, kept->fileName, kept->keyId.isEmpty() ? QStringLiteral("none") : kept->keyId)
                   .toUtf8());
        return ExitCode::Ok;
    }
    }
    // Reached only for a firmwareAction value outside the three cases.
    return ExitCode::Failed;
}

} // namespace naxo
