/*
 * Builds scenarios for the lab, serializes them, and produces the firmware image and catalogue
 * that the update server serves. defaultScenario fills in distinct devices. scenarioFromJson
 * starts from those defaults and overlays JSON fields through a Reader, while scenarioToJson
 * writes fields out through a Writer. Both are driven by the same visit lists, so reading and
 * writing stay symmetric. Keys that no visit call names are reported as unknown, and loadScenario
 * turns that into an error. firmwareImage and catalogueFile derive the served bytes from a
 * ServerConfig.
 */
#include "labconfig.h"

#include <QCryptographicHash>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace lab {

Scenario defaultScenario(int count)
{
    Scenario s;
    for (int k = 1; k <= count; ++k) {
        DeviceConfig d;
        // For k = 3 this gives name AMP-03, serial 3010003 and MAC 02AB00000003; the low three MAC
        // bytes hold k, so indices up to 16777215 stay distinct.
        d.name = QStringLiteral("AMP-%1").arg(k, 2, 10, QLatin1Char('0'));
        d.serial = QStringLiteral("30%1").arg(10000 + k);
        d.mac = QByteArray::fromHex(QStringLiteral("02AB00%1%2%3")
                                        .arg(k >> 16 & 0xFF, 2, 16, QLatin1Char('0'))
                                        .arg(k >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
                                        .arg(k & 0xFF, 2, 16, QLatin1Char('0'))
                                        .toLatin1());
        // Positions cycle 0, 1, 2, 3, so device 5 gets position 0 again.
        d.position = (k - 1) % 4;
        d.length = 4;
        s.devices.append(d);
    }
    return s;
}

namespace {

// Every field of the scenario, named once: the reader and the writer walk
// the same list, so a knob cannot be read but not written, or the other
// way round, and a key the list does not name is a mistake in the file.
template <class Visitor>
void visit(Visitor &v, DeviceConfig &d)
{
    v("name", d.name);
    v("build", d.build);
    v("serial", d.serial);
    v.mac("mac", d.mac);
    v("position", d.position);
    v("length", d.length);
    v("replyKind", d.replyKind);
    v("positionStep", d.positionStep);
    v("macOf", d.macOf);
    v("alsoAnnounces", d.alsoAnnounces);
    v("statusDelayMs", d.statusDelayMs);
    v("statusHttpError", d.statusHttpError);
    v("statusBody", d.statusBody);
    v("ftpRefuse", d.ftpRefuse);
    v("ftpSizeDelta", d.ftpSizeDelta);
    v("ftpNoSize", d.ftpNoSize);
    v("ftpNoFinalReply", d.ftpNoFinalReply);
    v("ftpStallAfter", d.ftpStallAfter);
    v("ftpDropAfter", d.ftpDropAfter);
    v("ftpBytesPerSec", d.ftpBytesPerSec);
    v("installError", d.installError);
    v("installHttpError", d.installHttpError);
    v("earlyDisconnect", d.earlyDisconnect);
    v("bothMarkers", d.bothMarkers);
    v("omitMarker", d.omitMarker);
    v("cutAfterMarker", d.cutAfterMarker);
    v("keepOldBuild", d.keepOldBuild);
    v("silentForMs", d.silentForMs);
    v("buildAfterReset", d.buildAfterReset);
    v("installFloodMs", d.installFloodMs);
    v("skipRepliesAfterInstall", d.skipRepliesAfterInstall);
    v("installPieceDelayMs", d.installPieceDelayMs);
    v("resetMs", d.resetMs);
    v("resetNeverEnds", d.resetNeverEnds);
    v("statusBeforeReset", d.statusBeforeReset);
    v("fpga", d.fpga);
    v("filter", d.filter);
    v("sv", d.sv);
    v("sw", d.sw);
    v("amp", d.amp);
}

// Same pattern for the update server's knobs; the server has no MAC field, so Visitor::mac is not
// called here.
template <class Visitor>
void visit(Visitor &v, ServerConfig &s)
{
    v("build", s.build);
    v("buildMinor", s.buildMinor);
    v("fileName", s.fileName);
    v("size", s.size);
    v("blocked", s.blocked);
    v("missingFile", s.missingFile);
    v("catalogueSizeDelta", s.catalogueSizeDelta);
    v("sizeText", s.sizeText);
    v("sha256", s.sha256);
    v("catalogueBody", s.catalogueBody);
    v("catalogueStatus", s.catalogueStatus);
    v("catalogueBytes", s.catalogueBytes);
    v("unreachable", s.unreachable);
    v("imageFile", s.imageFile);
    v("signatureFile", s.signatureFile);
}

// Overrides a field only where the scenario names it, and remembers which
// keys it knew.
struct Reader {
    const QJsonObject &o;
    QStringList known;
    // Every key asked for is recorded, present or not, so unknownKey can tell a valid but absent
    // key from an unknown one.
    bool take(const char *k)
    {
        known << QLatin1String(k);
        return o.contains(QLatin1String(k));
    }
    QJsonValue at(const char *k) const { return o[QLatin1String(k)]; }
    void operator()(const char *k, QString &f) { if (take(k)) f = at(k).toString(); }
    void operator()(const char *k, bool &f) { if (take(k)) f = at(k).toBool(); }
    // JSON numbers arrive as doubles, and a fractional 2.7 becomes 2.
    void operator()(const char *k, int &f) { if (take(k)) f = int(at(k).toDouble()); }
    void operator()(const char *k, qint64 &f) { if (take(k)) f = qint64(at(k).toDouble()); }
    void mac(const char *k, QByteArray &f)
    {
        // Colons are optional: "02:AB:00:00:00:01" and "02AB00000001" give the same six bytes.
        if (take(k))
            f = QByteArray::fromHex(at(k).toString().remove(u':').toLatin1());
    }
    // The first key of the object that no field has, or empty.
    QString unknownKey() const
    {
        // QJsonObject returns its keys sorted, so "first" means first alphabetically, not first in
        // the file.
        for (const QString &key : o.keys()) {
            if (!known.contains(key))
                return key;
        }
        return QString();
    }
};

struct Writer {
    QJsonObject o;
    void operator()(const char *k, const QString &f) { o.insert(QLatin1String(k), f); }
    void operator()(const char *k, bool f) { o.insert(QLatin1String(k), f); }
    void operator()(const char *k, int f) { o.insert(QLatin1String(k), f); }
    // Written as a double, like every JSON number; values such as -1 and byte counts read back
    // exactly while below 2^53.
    void operator()(const char *k, qint64 f) { o.insert(QLatin1String(k), double(f)); }
    void mac(const char *k, const QByteArray &f) { o.insert(QLatin1String(k), QString::fromLatin1(f.toHex())); }
};

template <class Config>
QString apply(const QJsonObject &o, Config &c)
{
    Reader r{o, {}};
    visit(r, c);
    return r.unknownKey();
}

template <class Config>
QJsonObject write(Config c)
{
    Writer w;
    visit(w, c);
    return w.o;
}

} // namespace

Scenario scenarioFromJson(const QJsonObject &o, int count, QString *unknownKey)
{
    const QJsonArray devices = o[QLatin1String("devices")].toArray();
    // A count of 0 or less means: use the file's "count", or else the number of device entries.
    if (count <= 0)
        count = o.contains(QLatin1String("count")) ? o[QLatin1String("count")].toInt() : int(devices.size());
    // For example, count 2 with three device entries gives three devices, so every entry has a
    // slot to override.
    count = std::max<int>(count, int(devices.size()));
    Scenario s = defaultScenario(count);
    QString unknown;
    // Any top-level key other than the three known ones counts; when there are several, the last
    // in key order is kept.
    for (const QString &key : o.keys()) {
        if (key != QLatin1String("count") && key != QLatin1String("devices") && key != QLatin1String("server"))
            unknown = key;
    }
    for (int i = 0; i < devices.size(); ++i) {
        const QString bad = apply(devices[i].toObject(), s.devices[i]);
        // Only one problem is reported: a top-level key wins over device keys, and a device key
        // wins over a server key.
        if (unknown.isEmpty() && !bad.isEmpty())
            unknown = QStringLiteral("devices[%1].%2").arg(i).arg(bad);
    }
    // A missing "server" yields an empty object, which leaves every server field at its default.
    const QString bad = apply(o[QLatin1String("server")].toObject(), s.server);
    if (unknown.isEmpty() && !bad.isEmpty())
        unknown = QStringLiteral("server.") + bad;
    if (unknownKey)
        *unknownKey = unknown;
    return s;
}

QJsonObject scenarioToJson(const Scenario &s)
{
    QJsonArray devices;
    for (const DeviceConfig &d : s.devices)
        devices.append(write(d));
    return {{QStringLiteral("count"), int(s.devices.size())}, {QStringLiteral("devices"), devices},
            {QStringLiteral("server"), write(s.server)}};
}

Scenario loadScenario(const QString &path, int count, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read ") + path;
        // An unreadable file still returns a usable default scenario along with the error.
        return defaultScenario(count);
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    // Parsing continues after an error; the object of an invalid document is empty, so the result
    // holds defaults only.
    if (pe.error != QJsonParseError::NoError && error)
        *error = path + QStringLiteral(": ") + pe.errorString();
    QString unknown;
    Scenario s = scenarioFromJson(doc.object(), count, &unknown);
    // A misspelt knob would otherwise leave its device without the fault,
    // and a test would pass for the wrong reason.
    if (!unknown.isEmpty() && error && error->isEmpty())
        *error = path + QStringLiteral(": unknown key \"") + unknown + u'"';
    return s;
}

QByteArray firmwareImage(const ServerConfig &s)
{
    // An image file replaces the generated image entirely; an unreadable file gives an empty
    // image.
    if (!s.imageFile.isEmpty()) {
        QFile f(s.imageFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // For build v1.2.3 and minor 45, the image starts with "NAXOFW build_info=v1.2.3-45" and a
    // newline.
    QByteArray image = "NAXOFW build_info=" + (s.build + u'-' + s.buildMinor).toUtf8() + '\n';
    // Deterministic filler, so every run serves the same bytes.
    quint32 x = 2463534242u;
    image.reserve(s.size);
    while (image.size() < s.size) {
        // The fixed seed and shift steps give the same filler bytes on every call.
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        image.append(char(x & 0xFF));
    }
    // Also cuts the header line short when size is smaller than the header.
    image.truncate(s.size);
    return image;
}

QByteArray catalogueFile(const ServerConfig &s, const QByteArray &image)
{
    QByteArray c;
    c += "Blocked=" + s.blocked.toUtf8() + "\r\n";
    c += "NAXO S Build Info=" + s.build.toUtf8() + "\r\n";
    c += "NAXO S Build Minor=" + s.buildMinor.toUtf8() + "\r\n";
    c += "NAXO S FPGA-Version=F1.1\r\n";
    c += "NAXO S SV-Firmware=SV3.1\r\n";
    c += "NAXO S SW-Firmware=SW4.1\r\n";
    c += "NAXO S Filterversion=FV2.1\r\n";
    c += "NAXO S FileName=" + s.fileName.toUtf8() + "\r\n";
    // With the default 262144-byte image and catalogueSizeDelta -1, the line says 262143; sizeText
    // "none" omits the line, and any other text is written as given.
    if (s.sizeText.isEmpty())
        c += "NXAO S FileSize=" + QByteArray::number(image.size() + s.catalogueSizeDelta) + "\r\n";
    else if (s.sizeText != QLatin1String("none"))
        c += "NXAO S FileSize=" + s.sizeText.toUtf8() + "\r\n";
    c += "NAXO S DateTime=24.12.2026 13:45\r\n";
    // "good" digests the image actually served, including one read from imageFile.
    if (s.sha256 == QLatin1String("good"))
        c += "NAXO S SHA256=" + QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() + "\r\n";
    else if (!s.sha256.isEmpty())
        c += "NAXO S SHA256=" + s.sha256.toUtf8() + "\r\n";
    // A non-empty catalogueBody discards every line built above.
    if (!s.catalogueBody.isEmpty())
        c = s.catalogueBody.toUtf8();
    // Padding also applies to a replacement body: a 300-byte catalogue with catalogueBytes 1000
    // gets 700 '#' bytes.
    if (s.catalogueBytes > c.size())
        c += QByteArray(s.catalogueBytes - c.size(), '#');
    return c;
}

} // namespace lab
