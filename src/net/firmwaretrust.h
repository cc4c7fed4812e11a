#pragma once

#include "net/minisign.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

namespace naxo {

// The keys a firmware must be signed by. With none configured the tool
// works as without signatures (the catalogue's digest and size); once any
// key is configured, nothing is sent unless a signature by one of them
// verifies, and a key that cannot be read never lowers that bar.
struct TrustedKeys {
    QList<MinisignKey> keys;
    bool required = false;  // a key was configured, read or not
    QStringList warnings;   // one sentence per key or folder that was not taken
    QString refusal;        // not empty: no firmware may be sent (an unsafe folder, no usable key)
};

// Where an administrator puts the trusted public keys (minisign .pub files):
// /etc/naxo-updater/trusted-keys, or %ProgramData%\NAXO Updater\trusted-keys.
QString SystemTrustedKeysFolder();

// Every .pub file of the folder (which may be missing: no keys), and the
// key files given for one run. On Linux a folder or key file that a user
// other than root (or the one running the tool) could change is refused.
TrustedKeys LoadTrustedKeys(const QString &folder, const QStringList &keyFiles = {});

enum class SignatureState {
    NotRequired, // no key is trusted: the image is not signed, and that is said
    Verified,    // a trusted key signed this file under this name
    Refused,     // keys are trusted and the signature does not pass
};

struct FirmwareVerdict {
    QString sha256;    // of the bytes that were verified; empty when the file could not be read
    qint64 size = 0;
    SignatureState signature = SignatureState::NotRequired;
    QString keyId;     // the signer, when verified ("F965BE0099CF4560")
    QString refusal;   // why, when refused: one sentence
    bool signatureMissing = false; // refused because there is no signature file at all
    bool passed() const { return !sha256.isEmpty() && signature != SignatureState::Refused; }
};

// The signature beside a firmware file.
QString SignaturePathOf(const QString &firmwarePath);

// Reads the file once, taking its SHA-256 and, when keys are trusted, the
// BLAKE2b-512 its signature (path.minisig) covers; the trusted comment
// must name fileName. Checks cancel between blocks.
FirmwareVerdict VerifyFirmwareFile(const QString &path, const QString &fileName, const TrustedKeys &trust,
                                   const std::atomic_bool *cancel = nullptr);

} // namespace naxo
