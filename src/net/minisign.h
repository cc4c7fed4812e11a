#pragma once

#include "core/minisignformat.h"

#include <QByteArray>
#include <memory>

namespace naxo {

// The signature checks of the minisign format, all by libsodium: Ed25519
// and the BLAKE2b-512 the pre-hashed form signs.

// libsodium ready for use; false when it could not start (nothing verifies then).
bool SodiumReady();

// Whether the signature, and the one over its trusted comment, verify with
// this key. message: the file's bytes (legacy) or its BLAKE2b-512
// (pre-hashed).
enum class SignatureMatch { Good, FileDiffers, CommentForged };
SignatureMatch MatchSignature(const MinisignSignature &signature, const MinisignKey &key, const QByteArray &message);

// BLAKE2b-512 computed block by block, as the pre-hashed form signs it.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512 &) = delete;
    Blake2b512 &operator=(const Blake2b512 &) = delete;
    void add(const char *data, qint64 size);
    QByteArray digest(); // ends the hash

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace naxo
