/*
 * Checks the SHA-256 helpers against published vectors and against Qt's own hash, and checks how
 * ReadFirmwareImage reads a file. Sha256Hex, the incremental Sha256 fed in pieces, and
 * Sha256OfFile must all give the same digest. A missing or cancelled file gives an empty digest.
 * ReadFirmwareImage returns either the file's bytes with their digest, or a TransferFault with
 * both left empty.
 */
#include "net/digest.h"
#include "net/firmwareimage.h"
#include "core/constants.h"
#include "../qtprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // The open and write results are not checked. QFile closes, and so flushes, when f goes out of
    // scope, which is before the caller uses the path.
    const QString path = dir.path() + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Qt's own SHA-256 is slow but independent: the reference for ours.
QString reference(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(Digest, KnownVectorsAndPiecesGiveTheSameDigest)
{
    struct Case {
        QByteArray input;
        const char *hex;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Each vector is checked twice: in one call, and in 777-byte pieces. The million 'a's make
    // 1287 full pieces and a last one of 1 byte, "abc" makes one short piece, and the empty input
    // adds nothing before hex().
    for (const Case &c : cases) {
        EXPECT_EQ(Sha256Hex(c.input), QString::fromLatin1(c.hex));
        Sha256 pieces; // the same bytes in uneven pieces
        for (qsizetype at = 0; at < c.input.size(); at += 777)
            pieces.add(c.input.mid(at, 777));
        EXPECT_EQ(pieces.hex(), QString::fromLatin1(c.hex));
    }
}

TEST(Digest, FilesAreHashedWholeOrNotAtAll)
{
    QTemporaryDir dir;
    QByteArray bytes;
    for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) // more than one read block
        bytes.append(char(i * 31));
    const QString path = writeFile(dir, QStringLiteral("fw.naxo"), bytes);
    EXPECT_EQ(Sha256OfFile(path), reference(bytes));
    // A file that does not exist gives an empty string rather than a digest of nothing.
    EXPECT_EQ(Sha256OfFile(dir.path() + QStringLiteral("/gone.naxo")), QString());
    // The flag is already set before the call, so even a readable file gives no digest.
    const std::atomic_bool cancelled{true};
    EXPECT_EQ(Sha256OfFile(path, &cancelled), QString()) << "a cancelled digest is no digest";
}

TEST(FirmwareImage, ReadsOnceWithItsDigestOrSaysWhyNot)
{
    QTemporaryDir dir;
    // A header line followed by 2 MiB of 'x', so the image is larger than one mebibyte.
    const QByteArray bytes = QByteArray("NAXOFW build_info=v1.2.3-45\n") + QByteArray(2 * 1024 * 1024, 'x');
    const QString good = writeFile(dir, QStringLiteral("good.naxo"), bytes);
    const QString empty = writeFile(dir, QStringLiteral("empty.naxo"), QByteArray());
    const QString big = writeFile(dir, QStringLiteral("big.naxo"), QByteArray(1001, 'b'));

    const auto image = ReadFirmwareImage(good, kMaxFirmwareBytes);
    // ASSERT rather than EXPECT, because the checks below read the bytes and digest of this same
    // image.
    ASSERT_TRUE(image->usable());
    EXPECT_EQ(image->bytes, bytes);
    EXPECT_EQ(image->sha256, reference(bytes));

    struct Case {
        QString path;
        qint64 max;
        TransferFault fault;
    } cases[] = {
        {dir.path() + QStringLiteral("/gone.naxo"), kMaxFirmwareBytes, TransferFault::Missing},
        {dir.path(), kMaxFirmwareBytes, TransferFault::Missing}, // a folder is no file
        {empty, kMaxFirmwareBytes, TransferFault::Empty},
        {big, 1000, TransferFault::TooLarge},
    };
    // Every fault must leave both the bytes and the digest empty, so a failed read carries no
    // partial data.
    for (const Case &c : cases) {
        const auto bad = ReadFirmwareImage(c.path, c.max);
        EXPECT_EQ(bad->fault, c.fault) << c.path.toStdString();
        EXPECT_TRUE(bad->bytes.isEmpty());
        EXPECT_TRUE(bad->sha256.isEmpty());
    }
    const std::atomic_bool cancelled{true};
    // Cancellation is reported as its own fault, even for the file that read cleanly above.
    EXPECT_EQ(ReadFirmwareImage(good, kMaxFirmwareBytes, &cancelled)->fault, TransferFault::Cancelled);
}
