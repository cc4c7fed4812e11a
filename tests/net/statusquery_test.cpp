/*
 * Runs TGetStatusPage against lab devices on loopback and checks the record it returns. The cases
 * cover fields filled from a normal status, no success on HTTP errors or on malformed, oversized
 * or slow answers, numbers sent as strings, and binding to a chosen local address. Each worker
 * runs through runWorker, which spins the event loop the lab answers on. The last test drives
 * HttpClient directly from a second thread.
 */
#include "workers/getstatuspage.h"
#include "labfixture.h"

#include <atomic>
#include <thread>

using namespace naxo;

namespace {

// Builds a record as discovery would hand it over: the address of lab device k, a MAC ending in k
// + 1 as a single digit, and a name the query must keep.
TNaxoInfo recordFor(const LabFixture &f, int k, const QString &localHost = QString())
{
    TNaxoInfo info;
    info.IpAddress = f.ip(k);
    info.MAC = QStringLiteral("02:AB:00:00:00:0%1").arg(k + 1);
    info.Name = QStringLiteral("from discovery");
    info.LocalHost = localHost;
    return info;
}

} // namespace

TEST(StatusQuery, NormalDeviceFillsTheRecord)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].build = QStringLiteral("v1.2.3-40");
    s.devices[0].serial = QStringLiteral("8412345");
    s.devices[0].position = 2;
    s.devices[0].length = 5;
    LabFixture f(s);
    TGetStatusPage w(recordFor(f, 0), f.profile);
    ASSERT_TRUE(runWorker(w));
    ASSERT_TRUE(w.succeeded());
    EXPECT_EQ(w.info().Modell, QStringLiteral("NAXO C 4"));
    EXPECT_EQ(w.info().SrNr, QStringLiteral("8412345"));
    EXPECT_EQ(w.info().BuildInfo, QStringLiteral("v1.2.3-40"));
    // The lab's position 2 arrives as 3 in the record; the string case below shows the same step,
    // 3 to 4.
    EXPECT_EQ(w.info().Position, 3);
    EXPECT_EQ(w.info().Length, 5);
    EXPECT_EQ(w.info().FPGA, QStringLiteral("F1.0"));
    EXPECT_EQ(w.info().Name, QStringLiteral("from discovery")) << "the query never changes the name";
    const auto http = f.events(QStringLiteral("http"), QStringLiteral("dev1"));
    ASSERT_EQ(http.size(), 1);
    EXPECT_EQ(http[0][QStringLiteral("method")].toString(), QStringLiteral("GET"));
    EXPECT_EQ(http[0][QStringLiteral("query")].toString(), QStringLiteral("action=200"));
}

TEST(StatusQuery, FailuresLeaveNoRecord)
{
    lab::Scenario s = lab::defaultScenario(4);
    s.devices[0].statusHttpError = 404;
    s.devices[1].statusBody = QStringLiteral("bad");
    s.devices[2].statusBody = QStringLiteral("partial");
    s.devices[3].statusHttpError = 500;
    LabFixture f(s);
    // Each of the four faulty devices is queried by its own worker.
    for (int k = 0; k < 4; ++k) {
        TGetStatusPage w(recordFor(f, k), f.profile);
        ASSERT_TRUE(runWorker(w));
        EXPECT_FALSE(w.succeeded()) << k;
    }
    TNaxoInfo nobody;
    nobody.IpAddress = QStringLiteral("127.0.0.250"); // no device listens there
    TGetStatusPage w(nobody, f.profile);
    ASSERT_TRUE(runWorker(w));
    EXPECT_FALSE(w.succeeded());
}

// A status document is a few hundred bytes; 64 KiB is the most a query
// takes (128 of them run at once).
TEST(StatusQuery, AStatusOfMoreThan64KiBIsRefused)
{
    lab::Scenario s = lab::defaultScenario(2);
    s.devices[0].statusBody = QStringLiteral("large");
    s.devices[1].statusBody = QStringLiteral("huge");
    LabFixture f(s);
    for (int k = 0; k < 2; ++k) {
        TGetStatusPage w(recordFor(f, k), f.profile);
        ASSERT_TRUE(runWorker(w));
        // Only device 0, with the "large" body, succeeds; the "huge" one is refused.
        EXPECT_EQ(w.succeeded(), k == 0) << k;
    }
}

TEST(StatusQuery, SlowDeviceRunsIntoTheTimeout)
{
    lab::Scenario s = lab::defaultScenario(1);
    // 2600 ms is longer than the worker's 2 s, so finishing before 2600 ms shows it gave up rather
    // than waiting for the late answer.
    s.devices[0].statusDelayMs = 2600;
    LabFixture f(s);
    TGetStatusPage w(recordFor(f, 0), f.profile); // the product's 2 s
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(runWorker(w));
    EXPECT_FALSE(w.succeeded());
    EXPECT_LT(t.elapsed(), 2600);
}

TEST(StatusQuery, NumbersSentAsStrings)
{
    lab::Scenario s = lab::defaultScenario(1);
    s.devices[0].statusBody = QStringLiteral("strings");
    s.devices[0].position = 3;
    LabFixture f(s);
    TGetStatusPage w(recordFor(f, 0), f.profile);
    ASSERT_TRUE(runWorker(w));
    ASSERT_TRUE(w.succeeded());
    EXPECT_EQ(w.info().Position, 4);
    EXPECT_EQ(w.info().Length, 4);
}

TEST(StatusQuery, BindsToTheChosenLocalAddress)
{
    LabFixture f(lab::defaultScenario(1));
    TGetStatusPage w(recordFor(f, 0, QStringLiteral("127.0.0.5")), f.profile);
    ASSERT_TRUE(runWorker(w));
    ASSERT_TRUE(w.succeeded());
    // The lab logs the source address of each request under "from".
    EXPECT_EQ(f.events(QStringLiteral("http"))[0][QStringLiteral("from")].toString(), QStringLiteral("127.0.0.5"));
}

// A URL that libcurl refuses fails the transfer; the handle never falls back
// to the URL it was given before.
TEST(StatusQuery, AnInvalidUrlFailsAndNeverReusesThePreviousOne)
{
    LabFixture f(lab::defaultScenario(1));
    bool firstOk = false, secondOk = true;
    TransferError error;
    QByteArray body;
    // This is written on the client thread and polled on this one.
    std::atomic_bool done{false};
    const QString valid = DeviceUrl(f.ip(0), f.profile.deviceHttpPort, kStatusPath);
    // One client, one thread, two requests; the lab answers on this thread.
    std::thread client([&] {
        HttpClient http;
        http.setTimeout(2, TimeoutKind::WholeOperation);
        firstOk = http.get(valid, &body, &error);
        // The unclosed bracket makes a URL that libcurl rejects.
        secondOk = http.get(QStringLiteral("http://[127.0.0.1/x"), &body, &error);
        done = true;
    });
    // qWaitFor spins this thread's event loop so the lab can answer the first request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    client.join();
    EXPECT_TRUE(firstOk);
    EXPECT_FALSE(secondOk);
    EXPECT_EQ(error.kind, TransferFault::InvalidUrl);
    // The failed request leaves body empty rather than holding the first reply.
    EXPECT_TRUE(body.isEmpty());
    // The pause lets any stray second request reach the lab's log before the requests are counted.
    QTest::qWait(200);
    EXPECT_EQ(f.events(QStringLiteral("http")).size(), 1) << "the second request went nowhere";
}
