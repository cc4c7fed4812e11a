#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace naxo {

// The minisign formats: a public key file (.pub) and a signature file
// (.minisig). Reading them is plain text and base64; every check of a
// signature is libsodium's (net/minisign.h).

inline constexpr qsizetype kMinisignKeyIdBytes = 8;
inline constexpr qsizetype kEd25519PublicKeyBytes = 32;
inline constexpr qsizetype kEd25519SignatureBytes = 64;

// A public key: its 8-byte id and its 32-byte Ed25519 key.
struct MinisignKey {
    QByteArray keyId;
    QByteArray publicKey;
    QString source; // where it was read from, for messages
};

// A signature: over the file itself (legacy) or over its BLAKE2b-512
// (pre-hashed, minisign's default), with the trusted comment and the
// signature that binds the comment to it.
struct MinisignSignature {
    bool prehashed = true;
    QByteArray keyId;
    QByteArray signature;       // 64 bytes
    QByteArray trustedComment;  // the text after "trusted comment: "
    QByteArray globalSignature; // 64 bytes, over signature + trustedComment
};

// Nothing larger is read as either file (minisign's comments are bounded
// at 1024 bytes).
inline constexpr qint64 kMaxMinisignFileBytes = 4096;

// Nothing when the text is not such a file; why then says what is wrong.
std::optional<MinisignKey> ReadMinisignPublicKey(const QByteArray &text, QString *why);
std::optional<MinisignSignature> ReadMinisignSignature(const QByteArray &text, QString *why);

// A key id as minisign prints it: 16 upper-case hex digits.
QString KeyIdText(const QByteArray &keyId);

// Whether the trusted comment names this file ("file:NAME", as minisign
// writes it, set off by blanks or tabs).
bool TrustedCommentNamesFile(const QByteArray &trustedComment, const QString &fileName);

} // namespace naxo
