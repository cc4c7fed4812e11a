/*
 * Turns a device's status reply into TNaxoInfo fields. ApplyStatusReply parses the body and passes
 * the document to ApplyStatusDocument, which walks the DeviceFields table: for each field with a
 * status key present in the top-level object, memberText turns the member into text, and the
 * field's StatusRead mode decides whether and how that text is stored. The MAC member goes to
 * statusMac outside the table, and the model name is derived last from the serial.
 */
#include "core/statusdocument.h"
#include "core/devicefields.h"
#include "core/versiontext.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <cmath>

namespace naxo {

QString ModelFromSerial(const QString &serial)
{
    // CopyText takes the first two characters; a serial starting "3A" reads 3 (only the leading
    // decimal digits count) and so gives "Unknown".
    switch (TextToInt32(CopyText(serial, 1, 2))) {
    case 30: return QStringLiteral("NAXO S");
    case 80: return QStringLiteral("NAXO SX");
    case 81: return QStringLiteral("NAXO C 1");
    case 82: return QStringLiteral("NAXO C 2");
    case 83: return QStringLiteral("NAXO C 3");
    case 84: return QStringLiteral("NAXO C 4");
    default: return QStringLiteral("Unknown");
    }
}

namespace {

// The member's value as JSON text, without double quotes.
QString memberText(const QJsonValue &v)
{
    QString text;
    switch (v.type()) {
    case QJsonValue::String:
        text = v.toString();
        break;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole values go through qint64 so they never come out in exponent form; the bound keeps
        // the cast in range and below 2^53, where doubles stop holding every integer.
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            text = QString::number(qint64(d));
        else
            text = QString::number(d, 'g', QLocale::FloatingPointShortest); // 2.10 reads "2.1", not 2.1000000000000001
        break;
    }
    case QJsonValue::Bool:
        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case QJsonValue::Null:
        text = QStringLiteral("null");
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        break;
    // An undefined value leaves the text empty.
    case QJsonValue::Undefined:
        break;
    }
    // The quotes go even inside structured values: the array ["a",1] reads [a,1].
    text.remove(u'"');
    return text;
}

} // namespace

bool ApplyStatusDocument(const QJsonDocument &document, TNaxoInfo &info)
{
    if (!document.isObject())
        return false;
    const QJsonObject o = document.object();
    if (!o.contains(QLatin1String("build_info")))
        return false;

    // On a false return above, info is untouched; from here on only fields with a status mode are
    // looked at.
    for (const FieldSpec &f : DeviceFields()) {
        if (f.statusRead == StatusRead::None)
            continue;
        const auto it = o.constFind(QLatin1String(f.statusKey));
        if (it == o.constEnd())
            continue; // a missing member leaves its field as it is
        const QString text = memberText(*it);
        switch (f.statusRead) {
        case StatusRead::None:
            break;
        case StatusRead::Always:
            // A field with a text member takes the text as it is; any other field takes it read as
            // a whole number.
            if (f.infoText)
                info.*f.infoText = text;
            else
                info.*f.infoWhole = TextToInt32(text);
            break;
        case StatusRead::IfEmpty:
            // A text already there is kept; only an empty field takes the member.
            if ((info.*f.infoText).isEmpty())
                info.*f.infoText = text;
            break;
        case StatusRead::CountFromOne: {
            // The device counts from 0, the table from 1; saturate, never wrap.
            const qint32 v = TextToInt32(text);
            // "0" becomes 1; 2147483647 stays 2147483647.
            info.*f.infoWhole = v < std::numeric_limits<qint32>::max() ? v + 1 : v;
            break;
        }
        }
    }
    const auto mac = o.constFind(QLatin1String("mac"));
    if (mac != o.constEnd())
        info.statusMac = memberText(*mac);
    // Recomputed on every document from SrNr as it now stands, even when the document had no
    // serial.
    info.Modell = ModelFromSerial(info.SrNr);
    return true;
}

bool ApplyStatusReply(const QByteArray &body, TNaxoInfo &info)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse error leaves info untouched.
    if (error.error != QJsonParseError::NoError)
        return false;
    return ApplyStatusDocument(doc, info);
}

} // namespace naxo
