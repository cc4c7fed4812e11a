/*
 * Tests reading the MACs of failed devices back out of a JSON batch report written by
 * BatchReportJson. Each report reaches the reader through a read-only QBuffer, because the reader
 * takes an I/O device rather than one whole document. When it refuses a report, it returns no
 * value and fills in a reason string.
 */
#include "core/batchreport.h"
#include "core/reportreader.h"

#include "../qtprint.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

DeviceRecord deviceOf(int k, bool failed)
{
    DeviceRecord d;
    // The device index is spread over the last two octets in upper-case hex, e.g. k = 3 gives
    // 02:00:00:00:00:03 and k = 300 gives 02:00:00:00:01:2C, so every MAC is distinct.
    d.mac = QStringLiteral("02:00:00:00:%1:%2").arg(k / 256, 2, 16, QLatin1Char('0')).arg(k % 256, 2, 16, QLatin1Char('0')).toUpper();
    d.name = QStringLiteral("Amp \"}]{\\ %1").arg(k); // quotes, brackets and a backslash in a string
    d.outcome = failed ? UpdateOutcome::failed(FailureKind::NoAnswer) : UpdateOutcome::confirmed();
    return d;
}

std::optional<QStringList> read(const QByteArray &bytes, QString *why)
{
    QBuffer buffer;
    buffer.setData(bytes);
    // The reader needs an open device, so the buffer is opened read-only before the call.
    buffer.open(QIODevice::ReadOnly);
    return FailedMacsOfReport(buffer, why);
}

} // namespace

// A genuine report of full logs is larger than any one read the tool would
// make: it is read a device at a time, and only the failed ones come back.
TEST(ReportReader, ALargeGenuineReportGivesItsFailedDevices)
{
    QList<DeviceRecord> devices;
    const QString line(400, u'x');
    for (int k = 0; k < 24; ++k) {
        // Every third device fails: k = 0, 3, ..., 21, which is eight of the 24. The second of
        // these is k = 3, which is checked below.
        DeviceRecord d = deviceOf(k, k % 3 == 0);
        for (int n = 0; n < 2000; ++n)
            d.log << UpdateLogLine{QDateTime::currentDateTimeUtc(), line};
        devices << d;
    }
    const QByteArray json = BatchReportJson(devices);
    // The log text alone comes to 24 × 2000 × 400 = 19.2 million characters, so the report exceeds
    // 16 MiB.
    ASSERT_GT(json.size(), 16 * 1024 * 1024);
    QString why;
    const std::optional<QStringList> failed = read(json, &why);
    ASSERT_TRUE(failed) << why;
    ASSERT_EQ(failed->size(), 8);
    EXPECT_EQ(failed->at(1), devices[3].mac);
}

TEST(ReportReader, WhatIsNotABatchReportIsRefused)
{
    QList<DeviceRecord> many;
    // The loop includes kMaxReportDevices itself, giving one device more than the limit.
    for (int k = 0; k <= kMaxReportDevices; ++k)
        many << deviceOf(k, true);
    const QByteArray good = BatchReportJson({deviceOf(1, true), deviceOf(2, false)});
    const struct {
        const char *name;
        QByteArray text;
        const char *why; // empty: read
    } cases[] = {
        {"good", good, ""},
        {"empty", "", "is not a batch report"},
        {"a CSV", "mac,ip\n02:00:00:00:00:01,198.18.0.11\n", "is not a batch report"},
        {"an array", "[{\"mac\": \"x\", \"result\": \"failed\"}]", "is not a batch report"},
        {"no devices", "{\"device\": []}", "is not a batch report"},
        {"cut short", good.left(good.size() - 10), "is not a batch report"},
        {"a device that is not JSON", "{\"devices\": [{\"mac\": oops}]}", "is not a batch report"},
        {"one device larger than any genuine one",
         "{\"devices\": [{\"mac\": \"" + QByteArray(kMaxReportDeviceBytes, 'a') + "\"}]}", "is not a batch report"},
        {"more devices than a batch can have", BatchReportJson(many), "lists more than 2048 devices"},
    };
    for (const auto &c : cases) {
        QString why;
        const std::optional<QStringList> failed = read(c.text, &why);
        // A case must read successfully exactly when its expected reason is empty. Otherwise the
        // reason must start with the expected text; an empty expected text trivially matches the
        // zero-length prefix.
        EXPECT_EQ(failed.has_value(), *c.why == 0) << c.name << ": " << why;
        EXPECT_EQ(why.left(int(qstrlen(c.why))), QString::fromLatin1(c.why)) << c.name;
    }
    QString why;
    // Of the good report's two devices only the first failed, so only its MAC comes back.
    EXPECT_EQ(read(good, &why), QStringList{deviceOf(1, true).mac});
}
