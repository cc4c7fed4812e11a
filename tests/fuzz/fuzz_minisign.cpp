// Any bytes as a minisign public key and as a signature file: either a
// reading with exactly the sizes the format has, or a reason, never both.
#include "core/minisignformat.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString why;
    if (const auto key = naxo::ReadMinisignPublicKey(text, &why)) {
        if (key->keyId.size() != naxo::kMinisignKeyIdBytes || key->publicKey.size() != naxo::kEd25519PublicKeyBytes)
            __builtin_trap();
        if (naxo::KeyIdText(key->keyId).size() != 16)
            __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap();
    }
    why.clear();
    if (const auto sig = naxo::ReadMinisignSignature(text, &why)) {
        if (sig->keyId.size() != naxo::kMinisignKeyIdBytes || sig->signature.size() != naxo::kEd25519SignatureBytes
            || sig->globalSignature.size() != naxo::kEd25519SignatureBytes || sig->trustedComment.contains('\n'))
            __builtin_trap();
        (void)naxo::TrustedCommentNamesFile(sig->trustedComment, QStringLiteral("NAXO_S_v1.2.3-45.naxo"));
    } else if (why.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
