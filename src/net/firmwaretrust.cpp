/*
 * Builds the set of trusted minisign keys from an administrator's folder and from key files named
 * for one run, and checks a firmware file against that set. LoadTrustedKeys marks signatures as
 * required as soon as any key is configured, keeps one warning per key it skips, and sets a
 * refusal when the folder is unsafe or no key could be read. VerifyFirmwareFile reads the
 * signature first, then streams the file once for its SHA-256 and for the data the signature
 * covers. Any refusal found early is applied only after that read, so a refused verdict still
 * carries the digest, and a verified one carries the signer's key id.
 */
#include "net/firmwaretrust.h"
#include "core/constants.h"
#include "net/digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace naxo {

namespace {

// A file or folder that another user could change hands the trust to them.
bool safeFromOtherUsers(const QString &path)
{
#ifdef Q_OS_LINUX
    struct stat st {};
    // A path that cannot be examined, whether missing or not permitted, counts as unsafe.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Mode 0664 has S_IWGRP set and is refused; mode 0644 passes.
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The owner can change the mode whatever its bits say, so only root or the effective user
    // running the tool is accepted as owner.
    const bool ownerTrusted = st.st_uid == 0 || st.st_uid == ::geteuid();
    return !othersWrite && ownerTrusted;
#else
    // On Windows the installer gives the folder to administrators alone.
    Q_UNUSED(path)
    return true;
#endif
}

void addKeyFile(TrustedKeys &trust, const QString &path, bool checkOwner)
{
    // This is set before any check, so a key that proves unsafe or unreadable still demands
    // signatures instead of switching verification off.
    trust.required = true;
    QFile file(path);
    if (checkOwner && !safeFromOtherUsers(path)) {
        trust.warnings << QStringLiteral("The trusted key %1 can be changed by other users: not used.").arg(path);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        trust.warnings << QStringLiteral("The trusted key %1 cannot be read.").arg(path);
        return;
    }
    QString why;
    // Reading one byte past kMaxMinisignFileBytes lets the parser tell a file at the limit from a
    // longer one.
    std::optional<MinisignKey> key = ReadMinisignPublicKey(file.read(kMaxMinisignFileBytes + 1), &why);
    if (!key) {
        trust.warnings << QStringLiteral("The trusted key %1 is %2: not used.").arg(path, why);
        return;
    }
    key->source = path;
    trust.keys << *key;
}

} // namespace

QString SystemTrustedKeysFolder()
{
#ifdef Q_OS_WIN
    const QString programData = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ProgramData"));
    if (programData.isEmpty())
        return QString();
    return QDir::toNativeSeparators(programData + QStringLiteral("/NAXO Updater/trusted-keys"));
#else
    return QStringLiteral("/etc/naxo-updater/trusted-keys");
#endif
}

TrustedKeys LoadTrustedKeys(const QString &folder, const QStringList &keyFiles)
{
    TrustedKeys trust;
    const QDir dir(folder);
    // An empty name lists nothing, since a QDir of an empty path would be the current directory.
    // The names come sorted, so keys are added in file-name order.
    const QStringList pubs =
        folder.isEmpty() ? QStringList() : dir.entryList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name);
    // Safety is checked only when the folder holds .pub files, so a missing or empty folder leaves
    // signatures not required.
    if (!pubs.isEmpty() && !safeFromOtherUsers(folder)) {
        trust.required = true;
        trust.refusal = QStringLiteral("the trusted keys folder %1 can be changed by other users").arg(folder);
        trust.warnings << QStringLiteral("The trusted keys folder %1 can be changed by other users: its keys are "
                                         "not used, and no firmware is sent until only root can write it.")
                              .arg(folder);
    } else {
        for (const QString &name : pubs)
            addKeyFile(trust, dir.filePath(name), true);
    }
    // Keys from these files are added even after a folder refusal, but that refusal stays set and
    // VerifyFirmwareFile still refuses every file.
    for (const QString &path : keyFiles)
        addKeyFile(trust, path, false); // named for this run by whoever runs it
    // For example, a single .pub file that fails to parse leaves required true and keys empty,
    // which sets this refusal. An earlier folder refusal is kept as the more specific reason.
    if (trust.required && trust.keys.isEmpty() && trust.refusal.isEmpty())
        trust.refusal = QStringLiteral("no trusted key could be read");
    return trust;
}

QString SignaturePathOf(const QString &firmwarePath)
{
    return firmwarePath + QStringLiteral(".minisig");
}

FirmwareVerdict VerifyFirmwareFile(const QString &path, const QString &fileName, const TrustedKeys &trust,
                                   const std::atomic_bool *cancel)
{
    FirmwareVerdict verdict;
    // The lambda returns a copy of verdict, so the sha256 and size already gathered stay in the
    // refused result.
    auto refuse = [&verdict](const QString &why) {
        verdict.signature = SignatureState::Refused;
        verdict.refusal = why;
        return verdict;
    };
    // The signature first: it is small, and it says which hash to take. A
    // refusal before the file is read still leaves its digest to show.
    std::optional<MinisignSignature> signature;
    QString early;
    if (trust.required && !trust.refusal.isEmpty()) {
        early = QStringLiteral("firmware not accepted: %1").arg(trust.refusal);
    } else if (trust.required) {
        QFile sigFile(SignaturePathOf(path));
        QString why;
        if (!sigFile.open(QIODevice::ReadOnly)) {
            verdict.signatureMissing = true;
            early = QStringLiteral("firmware not signed: no signature %1.minisig beside it").arg(fileName);
        } else if (signature = ReadMinisignSignature(sigFile.read(kMaxMinisignFileBytes + 1), &why); !signature) {
            early = QStringLiteral("firmware signature unusable: %1").arg(why);
        }
    }
    QFile file(path);
    // Here sha256 stays empty, which passed() reads as a failure.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFirmwareBytes)
        return verdict;
    // One read for both digests, so that the SHA-256 the batch checks its
    // bytes against is of the bytes whose signature was verified.
    const bool legacy = signature && !signature->prehashed;
    Sha256 sha;
    Blake2b512 blake;
    QByteArray whole; // the legacy form signs the file itself
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // An empty verdict has no digest, so passed() is false.
        if (cancel && cancel->load())
            return FirmwareVerdict{};
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return FirmwareVerdict{};
        if (got == 0)
            break;
        verdict.size += got;
        // The size is counted while reading, since the file may have grown after size() was
        // checked.
        if (verdict.size > kMaxFirmwareBytes)
            return FirmwareVerdict{};
        sha.add(QByteArrayView(block.constData(), got));
        if (legacy)
            whole.append(block.constData(), got);
        else if (signature)
            blake.add(block.constData(), got);
    }
    verdict.sha256 = sha.hex();
    if (!early.isEmpty())
        return refuse(early);
    // This point is reached without a signature only when signatures are not required; the verdict
    // stays NotRequired and keeps its digest.
    if (!signature)
        return verdict;
    const MinisignKey *key = nullptr;
    // When several trusted keys share the key id, the last one in the list is used.
    for (const MinisignKey &k : trust.keys) {
        if (k.keyId == signature->keyId)
            key = &k;
    }
    if (!key)
        return refuse(QStringLiteral("firmware not signed by a trusted key (signer %1)").arg(KeyIdText(signature->keyId)));
    switch (MatchSignature(*signature, *key, legacy ? whole : blake.digest())) {
    case SignatureMatch::FileDiffers: return refuse(QStringLiteral("signature does not match the file"));
    case SignatureMatch::CommentForged: return refuse(QStringLiteral("signature's trusted comment was altered"));
    case SignatureMatch::Good: break;
    }
    // The trusted comment binds the signature to fileName, so a correctly signed image saved under
    // another name is refused.
    if (!TrustedCommentNamesFile(signature->trustedComment, fileName))
        return refuse(QStringLiteral("signature is for another file (its trusted comment does not name %1)").arg(fileName));
    verdict.signature = SignatureState::Verified;
    verdict.keyId = KeyIdText(signature->keyId);
    return verdict;
}

} // namespace naxo
