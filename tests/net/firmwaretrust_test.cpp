// Signed firmware: keys and signatures made by Debian's minisign tool, read
// and verified by the tool's own code (libsodium underneath).
#include "minisigntool.h"
#include "net/firmwaretrust.h"

#include "../qtprint.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// The name VerifyFirmwareFile is told the file has. A trusted comment naming v1.2.3-40 is refused
// against it, while one naming v1.2.3-45 matches it.
const QString kName = QStringLiteral("NAXO_S_v1.2.3-45.naxo");

// Each case gets a fresh temporary folder with three passwordless key pairs, a keys folder holding
// only two public keys, and a 300000-byte random firmware. All of it goes when the struct is
// destroyed at the end of a loop pass, so no case sees another case's files.
struct Signing {
    QTemporaryDir tmp;
    QString keys = tmp.filePath(QStringLiteral("keys"));
    QString firmware = tmp.filePath(kName);
    // The public key of stranger is never copied into the keys folder, so its signatures test an
    // untrusted key.
    MinisignTool trusted, second, stranger;

    Signing()
    {
        QDir().mkpath(keys);
        // Owner rwx and group and others r-x are set explicitly so the process umask cannot decide
        // whether the folder passes. The second test adds group and other write to this mode to
        // see it refused.
        QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        trusted = MinisignTool::make(tmp.path(), QStringLiteral("release"));
        second = MinisignTool::make(tmp.path(), QStringLiteral("next"));
        stranger = MinisignTool::make(tmp.path(), QStringLiteral("stranger"));
        // Only the public halves of the release keys are in the keys folder.
        QFile::copy(trusted.pub(), QDir(keys).filePath(QStringLiteral("release.pub")));
        // The first test asserts that exactly these two keys load before it verifies anything.
        QFile::copy(second.pub(), QDir(keys).filePath(QStringLiteral("next.pub")));
        write(firmware, randomBytes(300000));
    }
    static QByteArray randomBytes(int n)
    {
        QByteArray b(n, Qt::Uninitialized);
        // fillRange writes n / 4 whole 32-bit words. For 300000 that is 75000 words, covering
        // every byte.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
        return b;
    }
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // sign() is called without a signature path, so minisign writes beside the file. The edits
    // below read and rewrite that file through this path.
    QString sig() const { return SignaturePathOf(firmware); }
};

} // namespace

TEST(FirmwareTrust, OnlyASignatureByATrustedKeyForThisFilePasses)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    // refusal is matched as a prefix of the verdict's refusal text, so any details after it may
    // vary.
    const struct {
        const char *name;
        std::function<void(Signing &)> make;
        const char *refusal; // empty: verified
        bool bySecondKey = false;
    } cases[] = {
        {"pre-hashed, minisign's default", [](Signing &s) { s.trusted.sign(s.firmware); }, ""},
        {"the legacy form", [](Signing &s) { s.trusted.sign(s.firmware, true); }, ""},
        {"the next key of a rotation", [](Signing &s) { s.second.sign(s.firmware); }, "", true},
        {"changed after signing",
         [](Signing &s) {
             s.trusted.sign(s.firmware);
             QByteArray b = Signing::read(s.firmware);
             // One bit of byte 1000 flips and the size stays 300000, so only the signed content
             // can reveal the change.
             b[1000] = char(b[1000] ^ 1);
             Signing::write(s.firmware, b);
         },
         "signature does not match the file"},
        {"changed after a legacy signing",
         [](Signing &s) {
             s.trusted.sign(s.firmware, true);
             // One byte is appended after an unhashed signing, so the legacy path must compare
             // content as well.
             Signing::write(s.firmware, Signing::read(s.firmware) + "x");
         },
         "signature does not match the file"},
        {"an untrusted key", [](Signing &s) { s.stranger.sign(s.firmware); }, "firmware not signed by a trusted key"},
        {"a trusted comment naming another file",
         [](Signing &s) { s.trusted.sign(s.firmware, false, QStringLiteral("timestamp:1\tfile:NAXO_S_v1.2.3-40.naxo")); },
         "signature is for another file"},
        {"a trusted comment edited afterwards",
         [](Signing &s) {
             s.trusted.sign(s.firmware, false, QStringLiteral("timestamp:1\tfile:NAXO_S_v1.2.3-40.naxo"));
             // The comment now names v1.2.3-45, which matches kName, but the global signature was
             // made over the -40 comment. The expected refusal is therefore the alteration, not
             // another file.
             Signing::write(s.sig(), Signing::read(s.sig()).replace("v1.2.3-40", "v1.2.3-45"));
         },
         "signature's trusted comment was altered"},
        {"no signature", [](Signing &) {}, "firmware not signed: no signature"},
        {"a truncated signature",
         [](Signing &s) {
             s.trusted.sign(s.firmware);
             // Only the first 120 bytes of the signature file remain, and the case expects the
             // unusable refusal rather than a mismatch.
             Signing::write(s.sig(), Signing::read(s.sig()).left(120));
         },
         "firmware signature unusable"},
        {"a signature whose base64 is broken",
         [](Signing &s) {
             s.trusted.sign(s.firmware);
             QList<QByteArray> lines = Signing::read(s.sig()).split('\n');
             lines[1][10] = '*';
             Signing::write(s.sig(), lines.join('\n'));
         },
         "firmware signature unusable"},
        {"an oversized signature",
         [](Signing &s) {
             s.trusted.sign(s.firmware);
             // The signature lines stay intact and still verify, as the first case shows, so the
             // refusal rests on the 5000 added bytes alone.
             Signing::write(s.sig(), Signing::read(s.sig()) + QByteArray(5000, '\n'));
         },
         "firmware signature unusable"},
        {"a signature of another algorithm",
         [](Signing &s) {
             s.trusted.sign(s.firmware);
             QList<QByteArray> lines = Signing::read(s.sig()).split('\n');
             QByteArray raw = QByteArray::fromBase64(lines[1]);
             // In minisign's format the decoded signature starts with two algorithm bytes.
             // Changing the second one names an algorithm the verifier does not take.
             raw[1] = 'x';
             lines[1] = raw.toBase64();
             Signing::write(s.sig(), lines.join('\n'));
         },
         "firmware signature unusable"},
    };
    for (const auto &c : cases) {
        Signing s;
        c.make(s);
        const TrustedKeys trust = LoadTrustedKeys(s.keys);
        // Two loaded keys are a precondition here, so a loader problem prints its warnings instead
        // of showing up as a misleading verdict.
        ASSERT_EQ(trust.keys.size(), 2) << trust.warnings.join(u'\n');
        const FirmwareVerdict v = VerifyFirmwareFile(s.firmware, kName, trust);
        // The SHA-256 digest, 64 hex digits, is expected whether the verdict passes or refuses.
        EXPECT_EQ(v.sha256.size(), 64) << c.name << ": the digest is taken in the same read";
        if (*c.refusal == 0) {
            EXPECT_EQ(v.signature, SignatureState::Verified) << c.name << ": " << v.refusal;
            EXPECT_EQ(v.keyId, (c.bySecondKey ? s.second : s.trusted).keyId()) << c.name;
            EXPECT_TRUE(v.passed()) << c.name;
        } else {
            EXPECT_EQ(v.signature, SignatureState::Refused) << c.name;
            EXPECT_TRUE(v.refusal.startsWith(QString::fromLatin1(c.refusal))) << c.name << ": " << v.refusal;
            EXPECT_FALSE(v.passed()) << c.name;
            // A refusal names no key, even when a trusted key made the signature and only the file
            // changed afterwards.
            EXPECT_TRUE(v.keyId.isEmpty()) << c.name;
        }
    }
}

// Which keys are trusted: none (as before signatures), a folder only root
// may write, keys that cannot be read never lowering the bar.
TEST(FirmwareTrust, TheKeysFolderDecidesAndFailsClosed)
{
    if (!MinisignTool::available())
        GTEST_SKIP() << "the minisign tool is not installed";
    // This is the same mode the Signing constructor gives the keys folder, so one case can add
    // write bits on top of it.
    const QFile::Permissions folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const struct {
        const char *name;
        std::function<void(Signing &)> make;
        // required says whether signatures are demanded and keys how many load. refusal is the
        // expected prefix, empty for a verified or unrequired verdict.
        bool required;
        int keys;
        const char *refusal;
    } cases[] = {
        {"no folder",
         [](Signing &s) {
             QDir(s.keys).removeRecursively();
         },
         false, 0, ""},
        {"an empty folder",
         [](Signing &s) {
             for (const QString &f : QDir(s.keys).entryList(QDir::Files))
                 QFile::remove(QDir(s.keys).filePath(f));
         },
         false, 0, ""},
        {"a key of another algorithm beside a good one",
         [](Signing &s) {
             QList<QByteArray> lines = Signing::read(s.second.pub()).split('\n');
             QByteArray raw = QByteArray::fromBase64(lines[1]);
             // This corrupts the algorithm bytes of next.pub's key line, so that key is skipped
             // with a warning while release.pub still loads and verifies the firmware.
             raw[0] = 'X';
             lines[1] = raw.toBase64();
             Signing::write(QDir(s.keys).filePath(QStringLiteral("next.pub")), lines.join('\n'));
         },
         true, 1, ""},
        {"only keys that cannot be read",
         [](Signing &s) {
             Signing::write(QDir(s.keys).filePath(QStringLiteral("release.pub")), "not a key\n");
             // Neither key can be read, yet signatures stay required, so zero keys give a refusal
             // and not the unsigned path.
             Signing::write(QDir(s.keys).filePath(QStringLiteral("next.pub")), "");
         },
         true, 0, "firmware not accepted: no trusted key could be read"},
        {"a folder others may write",
         [folderMode](Signing &s) {
             // Group and other write on the folder make the loader take no key from it.
             QFile::setPermissions(s.keys, folderMode | QFile::WriteOther | QFile::WriteGroup);
         },
         true, 0, "firmware not accepted: the trusted keys folder"},
        {"a key file others may write",
         [](Signing &s) {
             const QString p = QDir(s.keys).filePath(QStringLiteral("next.pub"));
             // Only next.pub becomes writable by others. That one key is dropped, and release.pub
             // still verifies the firmware.
             QFile::setPermissions(p, QFile::permissions(p) | QFile::WriteOther);
         },
         true, 1, ""},
    };
    for (const auto &c : cases) {
        Signing s;
        s.trusted.sign(s.firmware);
        c.make(s);
        const TrustedKeys trust = LoadTrustedKeys(s.keys);
        EXPECT_EQ(trust.required, c.required) << c.name;
        EXPECT_EQ(trust.keys.size(), c.keys) << c.name;
        // Warnings are expected exactly when signatures are required and fewer than both keys
        // loaded. For example, the writable key file case is required with 1 key, so its warnings
        // are non-empty.
        EXPECT_EQ(trust.warnings.isEmpty(), !c.required || c.keys == 2) << c.name << ": " << trust.warnings.join(u'\n');
        const FirmwareVerdict v = VerifyFirmwareFile(s.firmware, kName, trust);
        if (!c.required) {
            EXPECT_EQ(v.signature, SignatureState::NotRequired) << c.name;
            EXPECT_TRUE(v.passed()) << c.name;
        } else if (*c.refusal == 0) {
            EXPECT_EQ(v.signature, SignatureState::Verified) << c.name << ": " << v.refusal;
        } else {
            EXPECT_EQ(v.signature, SignatureState::Refused) << c.name;
            EXPECT_TRUE(v.refusal.startsWith(QString::fromLatin1(c.refusal))) << c.name << ": " << v.refusal;
        }
    }
    // A key named for the run counts without the folder's checks.
    Signing s;
    s.stranger.sign(s.firmware);
    QDir(s.keys).removeRecursively();
    // The key file passed explicitly is trusted even though the keys folder is gone and the key is
    // stranger's. The verdict names its id.
    const TrustedKeys named = LoadTrustedKeys(s.keys, {s.stranger.pub()});
    EXPECT_EQ(VerifyFirmwareFile(s.firmware, kName, named).keyId, s.stranger.keyId());
}
