/*
 * Parses the text of minisign public key and signature files into their fields without checking
 * any signature. Both readers split the text with linesOf, require comment lines in fixed places
 * and decode fixed-length base64 lines with base64Of. On failure they write a reason through why,
 * which therefore must not be null. KeyIdText and TrustedCommentNamesFile work on fields the
 * readers produce.
 */
#include "core/minisignformat.h"

#include <QList>
#include <algorithm>

namespace naxo {

namespace {

// The lines of a file, without CR LF; a NUL makes it no text file.
std::optional<QList<QByteArray>> linesOf(const QByteArray &text)
{
    if (text.size() > kMaxMinisignFileBytes || text.contains('\0'))
        return std::nullopt;
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Trailing empty lines are dropped, so a final newline does not change the line count the
    // readers demand.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Strict base64 of exactly this many bytes.
std::optional<QByteArray> base64Of(const QByteArray &line, qsizetype bytes)
{
    // Aborting on bad characters and then checking the exact size rejects both malformed lines and
    // lines of the wrong length.
    const auto decoded = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

bool isComment(const QByteArray &line, const char *prefix)
{
    return line.startsWith(prefix);
}

} // namespace

std::optional<MinisignKey> ReadMinisignPublicKey(const QByteArray &text, QString *why)
{
    const auto lines = linesOf(text);
    if (!lines || lines->size() != 2 || !isComment(lines->at(0), "untrusted comment: ")) {
        *why = QStringLiteral("not a minisign public key");
        return std::nullopt;
    }
    // The key line holds 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 bytes in all.
    const auto bytes = base64Of(lines->at(1), 2 + kMinisignKeyIdBytes + kEd25519PublicKeyBytes);
    if (!bytes) {
        *why = QStringLiteral("not a minisign public key (its key line does not decode)");
        return std::nullopt;
    }
    if (!bytes->startsWith("Ed")) {
        *why = QStringLiteral("a public key of an unknown algorithm");
        return std::nullopt;
    }
    return MinisignKey{bytes->mid(2, kMinisignKeyIdBytes), bytes->mid(2 + kMinisignKeyIdBytes), QString()};
}

std::optional<MinisignSignature> ReadMinisignSignature(const QByteArray &text, QString *why)
{
    const auto lines = linesOf(text);
    static const char kTrusted[] = "trusted comment: ";
    if (!lines || lines->size() != 4 || !isComment(lines->at(0), "untrusted comment: ")
        || !isComment(lines->at(2), kTrusted)) {
        *why = QStringLiteral("not a minisign signature");
        return std::nullopt;
    }
    // This line holds 2 + 8 + 64 = 74 bytes; the global signature line holds only the 64 signature
    // bytes.
    const auto bytes = base64Of(lines->at(1), 2 + kMinisignKeyIdBytes + kEd25519SignatureBytes);
    const auto global = base64Of(lines->at(3), kEd25519SignatureBytes);
    if (!bytes || !global) {
        *why = QStringLiteral("a signature that does not decode");
        return std::nullopt;
    }
    const QByteArray algorithm = bytes->left(2);
    if (algorithm != "ED" && algorithm != "Ed") {
        *why = QStringLiteral("a signature of an unknown algorithm");
        return std::nullopt;
    }
    MinisignSignature s;
    // "ED" marks a pre-hashed signature, and "Ed" marks one made over the file itself.
    s.prehashed = algorithm == "ED";
    s.keyId = bytes->mid(2, kMinisignKeyIdBytes);
    s.signature = bytes->mid(2 + kMinisignKeyIdBytes);
    // sizeof counts the array's zero, so 17 characters are skipped.
    s.trustedComment = lines->at(2).mid(qsizetype(sizeof kTrusted) - 1);
    s.globalSignature = *global;
    return s;
}

QString KeyIdText(const QByteArray &keyId)
{
    // minisign reads the id as a little-endian number.
    QByteArray reversed = keyId;
    // Key id bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex()).toUpper();
}

bool TrustedCommentNamesFile(const QByteArray &trustedComment, const QString &fileName)
{
    const QByteArray wanted = "file:" + fileName.toUtf8();
    // Each occurrence is tried in turn. For "file:fw.bin.old file:fw.bin" and fw.bin, the first is
    // rejected at the '.', and the second matches because it ends the text.
    for (qsizetype at = trustedComment.indexOf(wanted); at >= 0; at = trustedComment.indexOf(wanted, at + 1)) {
        const qsizetype end = at + wanted.size();
        const bool startsField = at == 0 || trustedComment[at - 1] == '\t' || trustedComment[at - 1] == ' ';
        const bool endsField = end == trustedComment.size() || trustedComment[end] == '\t' || trustedComment[end] == ' ';
        if (startsField && endsField)
            return true;
    }
    return false;
}

} // namespace naxo
