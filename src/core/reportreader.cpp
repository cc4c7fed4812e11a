/*
 * Extracts the MACs of failed devices from a batch report read as a stream. DeviceSplitter is fed
 * one byte at a time and tracks strings, escapes and nesting depth to cut out each object in the
 * root's "devices" array. FailedMacsOfReport then parses each cut-out object on its own with
 * QJsonDocument, so only one device's bytes are held at a time.
 */
#include "core/reportreader.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

namespace naxo {

namespace {

// Finds where each element of the root's "devices" array begins and ends,
// minding only strings and nesting; each element is then parsed on its own
// by the JSON reader. A report is {"devices": [{...}, ...]}.
class DeviceSplitter {
public:
    enum class Step { More, Device, Bad };

    Step feed(char c)
    {
        // Appending before the checks below keeps the element's closing brace, which close() then
        // reports as the end of a device.
        if (m_inElement)
            m_element += c;
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            else if (m_depth == 1 && m_key.size() < 16)
                m_key += c;
            return Step::More;
        }
        switch (c) {
        case '"':
            m_inString = true;
            if (m_depth == 1)
                m_key.clear();
            return Step::More;
        case '{':
        case '[':
            return open(c);
        case '}':
        case ']':
            return close();
        default:
            return Step::More;
        }
    }
    QByteArray takeElement() { return std::exchange(m_element, {}); }
    // Requires a "devices" array, balanced nesting and no open string, so empty input fails here.
    bool complete() const { return m_sawDevices && m_depth == 0 && !m_inString; }
    qint64 elementBytes() const { return m_element.size(); }

private:
    Step open(char c)
    {
        ++m_depth;
        if (m_depth == 2 && c == '[' && m_key == "devices")
            m_inDevices = m_sawDevices = true;
        else if (m_depth == 3 && m_inDevices && c == '{' && !m_inElement) {
            m_inElement = true;
            // The opening brace is set here because feed appended nothing before m_inElement
            // turned true.
            m_element = "{";
        }
        // A document whose root is an array is rejected at its opening bracket.
        return m_depth == 1 && c != '{' ? Step::Bad : Step::More;
    }
    Step close()
    {
        // More closers than openers cannot be a report.
        if (--m_depth < 0)
            return Step::Bad;
        if (m_depth == 2 && m_inElement) {
            m_inElement = false;
            return Step::Device;
        }
        if (m_depth == 1)
            m_inDevices = false;
        return Step::More;
    }

    int m_depth = 0;
    bool m_inString = false, m_escaped = false;
    bool m_inDevices = false, m_sawDevices = false, m_inElement = false;
    QByteArray m_key, m_element;
};

} // namespace

std::optional<QStringList> FailedMacsOfReport(QIODevice &report, QString *why)
{
    // why is written on every failure, so callers must pass a non-null pointer.
    auto notAReport = [why]() -> std::optional<QStringList> {
        *why = QStringLiteral("is not a batch report (its .json file)");
        return std::nullopt;
    };
    DeviceSplitter splitter;
    QStringList macs;
    int devices = 0;
    for (;;) {
        const QByteArray chunk = report.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        for (const char c : chunk) {
            const DeviceSplitter::Step step = splitter.feed(c);
            // The size cap is checked on every byte, so an oversized element is rejected before it
            // is complete.
            if (step == DeviceSplitter::Step::Bad || splitter.elementBytes() > kMaxReportDeviceBytes)
                return notAReport();
            if (step != DeviceSplitter::Step::Device)
                continue;
            if (++devices > kMaxReportDevices) {
                *why = QStringLiteral("lists more than %1 devices").arg(kMaxReportDevices);
                return std::nullopt;
            }
            const QJsonDocument doc = QJsonDocument::fromJson(splitter.takeElement());
            if (!doc.isObject())
                return notAReport();
            const QJsonObject d = doc.object();
            const QString mac = d.value(QStringLiteral("mac")).toString();
            // Only devices whose result is exactly "failed" and that have a MAC are listed, each
            // MAC once, in the order first seen.
            if (d.value(QStringLiteral("result")).toString() == QLatin1String("failed") && !mac.isEmpty()
                && !macs.contains(mac))
                macs << mac;
        }
    }
    if (!splitter.complete())
        return notAReport();
    return macs;
}

} // namespace naxo
