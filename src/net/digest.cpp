/*
 * Computes SHA-256 digests through one of two back ends chosen at compile time: CNG on Windows,
 * OpenSSL EVP elsewhere, each hidden behind the opaque State so that callers see only add and hex.
 * A Sha256 is fed with add any number of times and finished once with hex. Sha256Hex and
 * Sha256OfFile wrap that sequence for a byte view and for a file read in 1 MiB blocks.
 */
#include "net/digest.h"

#include <QFile>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace naxo {

#ifdef Q_OS_WIN

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

// Any failure of the provider or the hash object throws, so a constructed Sha256 always holds a
// usable hash handle.
Sha256::Sha256() : m_state(std::make_unique<State>())
{
    // Opened per digest: a handful per run, and no handle is shared
    // between threads.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        || !BCRYPT_SUCCESS(BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    if (m_state->hash)
        BCryptDestroyHash(m_state->hash);
    if (m_state->algorithm)
        BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
}

void Sha256::add(QByteArrayView bytes)
{
    auto data = reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data()));
    qsizetype left = bytes.size();
    while (left > 0) { // CNG takes at most a ULONG at a time
        // Pieces of at most 1 GiB (1 << 30), so a 3 GiB view goes in as three calls and the ULONG
        // cast never truncates.
        const ULONG piece = ULONG(std::min<qsizetype>(left, 1 << 30));
        BCryptHashData(m_state->hash, data, piece, 0);
        data += piece;
        left -= piece;
    }
}

QString Sha256::hex()
{
    // SHA-256 yields 32 bytes, so the hex text is always 64 characters.
    unsigned char digest[32] = {};
    BCryptFinishHash(m_state->hash, digest, sizeof digest, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

#else

struct Sha256::State {
    EVP_MD_CTX *context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::add(QByteArrayView bytes)
{
    EVP_DigestUpdate(m_state->context, bytes.data(), size_t(bytes.size()));
}

QString Sha256::hex()
{
    // EVP reports the real digest length through length, which toHex then doubles into hex
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

#endif

QString Sha256Hex(QByteArrayView bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

QString Sha256OfFile(const QString &path, const std::atomic_bool *cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Sha256 hash;
    // One buffer reused for every block; Qt::Uninitialized skips zero-filling because only the
    // bytes read are hashed.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // Checked before each block, so a cancel takes effect within one 1 MiB read and gives an
        // empty string, as a read error does, never a partial digest.
        if (cancel && cancel->load())
            return QString();
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return QString();
        // A read of 0 is end of file; an empty file therefore yields the digest of no bytes.
        if (got == 0)
            break;
        hash.add(QByteArrayView(block.constData(), got));
    }
    return hash.hex();
}

} // namespace naxo
