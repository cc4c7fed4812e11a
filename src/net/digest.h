#pragma once

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <memory>

namespace naxo {

// SHA-256 through the platform's fast implementation: libcrypto's EVP on
// Linux (it uses the CPU's SHA instructions, about ten times Qt's own
// speed), CNG on Windows. Every digest of a firmware image goes through
// here, so the check, a hand-picked file and the batch agree byte for byte.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added, as lower-case hex. Ends the hash.
    QString hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The digest of bytes, as lower-case hex.
QString Sha256Hex(QByteArrayView bytes);

// The file's digest as lower-case hex; empty when it cannot be read, or
// when cancel is set before the end (checked between blocks).
QString Sha256OfFile(const QString &path, const std::atomic_bool *cancel = nullptr);

} // namespace naxo
