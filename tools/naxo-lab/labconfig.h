#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What the lab plays: devices with their facts and fault knobs, and the
// update server. Read from a scenario JSON file or built by tests.
namespace lab {

struct DeviceConfig {
    QString name = QStringLiteral("AMP");
    QString build = QStringLiteral("v1.2.3-40");
    QString serial = QStringLiteral("3000001");
    QByteArray mac; // 6 bytes
    int position = 0;
    int length = 1;
    QString fpga = QStringLiteral("F1.0"), filter = QStringLiteral("FV2"), sv = QStringLiteral("SV3"),
            sw = QStringLiteral("SW4"), amp = QStringLiteral("AMP5");

    // Discovery faults.
    int silentForMs = 0;     // no discovery reply until this long after the lab started (powered on later)
    QString replyKind;       // "", "short28", "short29", "long", "noZero", "markerLater", "silent"
    int positionStep = 0;    // added to the position on every reply (changes it)
    QString macOf;           // "": own MAC; otherwise another device's MAC (hex text)
    QString alsoAnnounces;   // "": nothing; otherwise a second reply with this MAC (hex text) follows each reply
    // Status faults.
    int statusDelayMs = 0;
    int statusHttpError = 0; // 404, 500 ...
    QString statusBody;      // "", "bad", "partial", "strings", "large" (60 KiB), "huge" (100 KiB)
    // FTP faults.
    bool ftpRefuse = false;
    int ftpSizeDelta = 0;    // SIZE answers the stored size plus this
    bool ftpNoSize = false;  // SIZE is not implemented
    bool ftpNoFinalReply = false; // the upload is stored, but no "226" follows
    qint64 ftpStallAfter = -1;
    qint64 ftpDropAfter = -1;
    int ftpBytesPerSec = 0;  // 0: no limit
    // Install faults.
    bool installError = false;
    int installHttpError = 0;
    bool earlyDisconnect = false;
    bool bothMarkers = false;
    bool omitMarker = false;     // the reply has no "ubifs is ready", yet the device installs
    bool cutAfterMarker = false; // the connection drops after the marker; the device resets
    bool keepOldBuild = false;   // the device resets but comes back with the build it had
    QString buildAfterReset;     // "": the build of the image sent; otherwise this one
    // The reply streams progress lines as fast as the tool reads them for
    // this long, after its first piece (0: the usual few pieces).
    int installFloodMs = 0;
    int skipRepliesAfterInstall = 0; // discovery requests left unanswered once the reset has ended
    int installPieceDelayMs = 40;
    int resetMs = 1500;
    bool resetNeverEnds = false;
    // After its install reply the device stays up until it has answered one
    // more status query (with the build it had), and only then resets.
    bool statusBeforeReset = false;
};

struct ServerConfig {
    QString build = QStringLiteral("v1.2.3");
    QString buildMinor = QStringLiteral("45");
    QString fileName = QStringLiteral("NAXO_S_v1.2.3-45.naxo");
    qint64 size = 256 * 1024;
    QString blocked = QStringLiteral("false");
    bool missingFile = false;
    qint64 catalogueSizeDelta = 0; // wrong size in the catalogue
    bool unreachable = false;
    QString sizeText;              // "": the image's size; otherwise this text ("-1", "0", "none": no line)
    QString sha256;                // "": no digest line; "good": the image's; otherwise this text
    QString catalogueBody;         // "": the catalogue; otherwise this text instead (a captive portal's page)
    int catalogueStatus = 200;     // the status the catalogue is served with
    qint64 catalogueBytes = 0;     // > 0: a catalogue padded to this many bytes
    // A man in the middle, or a release: the bytes of this file are served
    // as the firmware (the catalogue's size and digest then describe them),
    // and this file as its signature (<file name>.minisig; "": none).
    QString imageFile;
    QString signatureFile;
};

struct Scenario {
    QList<DeviceConfig> devices;
    ServerConfig server;
};

// Count devices with builds, serials and MACs that differ per index.
Scenario defaultScenario(int count);
// A scenario file; "count" fills up with default devices, "devices" entries
// override the defaults of the device at their index. A key that names no
// knob is an error that names it.
Scenario loadScenario(const QString &path, int count, QString *error);
// unknownKey (may be null) gets the first key that names no knob
// ("devices[2].ftpRefues"), or empty.
Scenario scenarioFromJson(const QJsonObject &o, int count, QString *unknownKey = nullptr);
// Every knob of every device and the server: what scenarioFromJson reads
// back as the same scenario.
QJsonObject scenarioToJson(const Scenario &s);

QByteArray firmwareImage(const ServerConfig &s);
QByteArray catalogueFile(const ServerConfig &s, const QByteArray &image);

} // namespace lab
