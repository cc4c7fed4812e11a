#pragma once

#include "core/constants.h"
#include "../qtprint.h"
#include "lab.h"
#include "workers/worker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// The lab on loopback, and a network profile that points the tool's
// classes at it. Usually the lab runs in this process. With
// NAXO_LAB_BROKER set (the Windows tests under wine) the Linux lab runs
// instead, started by tools/windows/labbroker.py on that port: wine sends
// a UDP datagram from a socket bound to 127.0.0.11 with 127.0.0.1 as its
// source, so an in-process lab's devices would all seem to answer from one
// address, and wine cannot start a Linux program itself.
struct LabFixture {
    std::unique_ptr<lab::Lab> lab; // in the external mode: only its scenario, not started
    naxo::NetworkProfile profile;

    explicit LabFixture(const lab::Scenario &scenario)
    {
        lab = std::make_unique<lab::Lab>(scenario);
        const int broker = qEnvironmentVariableIntValue("NAXO_LAB_BROKER");
        if (broker > 0) {
            startExternal(quint16(broker), scenario);
            return;
        }
        QString error;
        const bool ok = lab->startLoopback({}, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        profile = lab::loopbackProfile(lab->ports());
    }
    ~LabFixture()
    {
        if (m_external) {
            m_external->disconnectFromHost(); // the broker stops the lab
            if (m_external->state() != QAbstractSocket::UnconnectedState)
                m_external->waitForDisconnected(3000);
        }
    }

    QString ip(int k) const { return lab::Lab::loopbackDeviceAddress(k).toString(); }
    QString mac(int k) const { return lab::macText(lab->scenario().devices.value(k).mac); }
    QByteArray image() const { return lab::firmwareImage(lab->scenario().server); }

    QList<QJsonObject> events(const QString &kind = QString(), const QString &device = QString()) const
    {
        QList<QJsonObject> out;
        for (const auto &e : m_external ? externalEvents() : lab->log().events()) {
            if ((kind.isEmpty() || e.value(QStringLiteral("event")).toString() == kind)
                && (device.isEmpty() || e.value(QStringLiteral("device")).toString() == device))
                out.append(e);
        }
        return out;
    }

private:
    void startExternal(quint16 broker, const lab::Scenario &scenario)
    {
        // A folder both sides can name: wine's Z: drive is the Unix root.
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("Z:/tmp/naxo-lab-XXXXXX"));
        const QString unixDir = m_dir->path().mid(2);
        QFile f(m_dir->path() + QStringLiteral("/scenario.json"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(lab::scenarioToJson(scenario)).toJson());
        f.close();
        m_logPath = m_dir->path() + QStringLiteral("/events.jsonl");
        m_external = std::make_unique<QTcpSocket>();
        m_external->connectToHost(QHostAddress::LocalHost, broker);
        EXPECT_TRUE(m_external->waitForConnected(5000)) << "no lab broker on port " << broker;
        const QJsonObject request{{QStringLiteral("scenario"), unixDir + QStringLiteral("/scenario.json")},
                                  {QStringLiteral("log"), unixDir + QStringLiteral("/events.jsonl")}};
        m_external->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        while (!m_external->canReadLine() && m_external->waitForReadyRead(10000)) {
        }
        const QJsonObject ports = QJsonDocument::fromJson(m_external->readLine()).object();
        EXPECT_TRUE(ports.contains(QStringLiteral("discovery"))) << "the lab did not start: "
                                                                 << QJsonDocument(ports).toJson().toStdString();
        auto port = [&ports](const char *name) { return quint16(ports[QLatin1String(name)].toInt()); };
        profile = lab::loopbackProfile({port("discovery"), port("http"), port("ftp"), port("server")});
    }
    QList<QJsonObject> externalEvents() const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty())
                    out << o;
            }
        }
        return out;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTcpSocket> m_external;
    QString m_logPath;
};

// Starts a worker the way the window does and spins the event loop until it
// has finished (its queued signals are delivered meanwhile).
inline bool runWorker(naxo::Worker &worker, int timeoutMs = 20000)
{
    bool done = false;
    QObject::connect(&worker, &QThread::finished, &worker, [&done] { done = true; }, Qt::QueuedConnection);
    worker.announceEnd();
    worker.start();
    if (!QTest::qWaitFor([&done] { return done; }, timeoutMs))
        return false;
    worker.joined();
    return true;
}

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Loopback addresses 127.0.<firstOctet + k/250>.<1 + k%250> that accept a
// connection on this port and never answer: a crowd of silent senders.
struct SilentListeners {
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QStringList addresses;

    SilentListeners(int count, int firstOctet, quint16 port)
    {
        for (int k = 0; k < count; ++k) {
            const QString address = QStringLiteral("127.0.%1.%2").arg(firstOctet + k / 250).arg(1 + k % 250);
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress(address), port))
                return; // listening() tells
            servers.push_back(std::move(server));
            addresses << address;
        }
    }
    bool listening(int count) const { return int(servers.size()) == count; }
};
