/*
 * Checks minisign signatures and hashes data with libsodium. MatchSignature verifies the detached
 * Ed25519 signature over the message, then the global signature over the signature plus the
 * trusted comment; Blake2b512 keeps an unkeyed 64-byte BLAKE2b state that add feeds until digest
 * ends it.
 */
#include "net/minisign.h"

#include <sodium.h>

namespace naxo {

bool SodiumReady()
{
    // As a function-local static, sodium_init runs once, and any non-negative result (newly or
    // already initialised) counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SignatureMatch MatchSignature(const MinisignSignature &signature, const MinisignKey &key, const QByteArray &message)
{
    // Each of these precondition failures reports FileDiffers, never CommentForged.
    if (!SodiumReady() || signature.keyId != key.keyId || key.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return SignatureMatch::FileDiffers;
    const auto *pk = reinterpret_cast<const unsigned char *>(key.publicKey.constData());
    auto verifies = [pk](const QByteArray &sig, const QByteArray &bytes) {
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                           reinterpret_cast<const unsigned char *>(bytes.constData()),
                                           quint64(bytes.size()), pk) == 0;
    };
    if (!verifies(signature.signature, message))
        return SignatureMatch::FileDiffers;
    // The global signature covers the signature bytes followed by the trusted comment, so a
    // comment edited on its own gives CommentForged.
    if (!verifies(signature.globalSignature, signature.signature + signature.trustedComment))
        return SignatureMatch::CommentForged;
    return SignatureMatch::Good;
}

struct Blake2b512::State {
    crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : m_state(std::make_unique<State>())
{
    SodiumReady();
    crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::add(const char *data, qint64 size)
{
    crypto_generichash_update(&m_state->hash, reinterpret_cast<const unsigned char *>(data), quint64(size));
}

QByteArray Blake2b512::digest()
{
    QByteArray out(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&m_state->hash, reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()));
    return out;
}

} // namespace naxo
