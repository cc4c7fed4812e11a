/*
 * Uploads through FtpClient to a Python FTP server that a helper script starts on a temporary
 * root, then reads the written files back from disk. The server prints its port as its first
 * output line. The test checks three things: bytes arrive unchanged, a second upload replaces the
 * first, and a missing remote folder fails without being created.
 */
#include "net/ftpclient.h"
#include "../qtprint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(FtpInterop, UploadToPyftpdlibIsBinaryAndReplaces)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("update")));
    QProcess server;
    server.start(QStringLiteral(SYSTEM_PYTHON), {QStringLiteral(PYFTPD_SCRIPT), root.path()});
    ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
    // The first line the server prints is its port; toUInt gives 0 if it cannot be parsed.
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    ASSERT_NE(port, 0);

    // Bytes that a text-mode transfer would change.
    QByteArray image("NAXOFW build_info=v1.0.0-1\r\n\0\r\n\n\r", 34);
    // The 100000 extra bytes, char(i * 7), cycle through every byte value because 7 shares no
    // factor with 256.
    for (int i = 0; i < 100000; ++i)
        image.append(char(i * 7));

    FtpClient ftp;
    ftp.setTimeout(2, TimeoutKind::Inactivity);
    TransferError error;
    ASSERT_TRUE(ftp.upload(image, QStringLiteral("127.0.0.1"), port, QStringLiteral("/update"),
                           QStringLiteral("firmware.naxo"), &error)) << error.detail.toStdString();
    EXPECT_EQ(readAll(root.path() + QStringLiteral("/update/firmware.naxo")), image);
    // A five-byte upload over the longer file must leave exactly five bytes, not a tail of the old
    // one.
    ASSERT_TRUE(ftp.upload(QByteArray("short"), QStringLiteral("127.0.0.1"), port, QStringLiteral("/update"),
                           QStringLiteral("firmware.naxo"), &error));
    EXPECT_EQ(readAll(root.path() + QStringLiteral("/update/firmware.naxo")), QByteArray("short"));

    // No folder is created for a missing remote folder.
    EXPECT_FALSE(ftp.upload(QByteArray("short"), QStringLiteral("127.0.0.1"), port, QStringLiteral("/missing"),
                            QStringLiteral("firmware.naxo"), &error));
    EXPECT_FALSE(QDir(root.path() + QStringLiteral("/missing")).exists());
    server.kill();
    server.waitForFinished();
}
