#include "net/firmwareimage.h"
#include "net/digest.h"

#include <QFile>
#include <QFileInfo>

namespace naxo {

namespace {
std::shared_ptr<const FirmwareImage> unusable(TransferFault fault)
{
    auto image = std::make_shared<FirmwareImage>();
    image->fault = fault;
    return image;
}
} // namespace

std::shared_ptr<const FirmwareImage> ReadFirmwareImage(const QString &path, qint64 maxBytes,
                                                       const std::atomic_bool *cancel)
{
    if (!QFileInfo(path).isFile())
        return unusable(TransferFault::Missing);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(TransferFault::LocalFile);
    const qint64 size = file.size();
    if (size == 0)
        return unusable(TransferFault::Empty); // no device is sent an empty image
    if (size > maxBytes)
        return unusable(TransferFault::TooLarge);
    auto image = std::make_shared<FirmwareImage>();
    image->bytes.resize(size);
    Sha256 hash;
    // Read and hashed in blocks, so that a cancel is seen and the block
    // just read is still in the cache when it is hashed.
    constexpr qint64 kBlock = 1 << 20;
    qint64 done = 0;
    while (done < size) {
        if (cancel && cancel->load())
            return unusable(TransferFault::Cancelled);
        const qint64 got = file.read(image->bytes.data() + done, std::min(kBlock, size - done));
        if (got <= 0)
            return unusable(TransferFault::LocalFile); // shorter than it said, or unreadable
        hash.add(QByteArrayView(image->bytes.constData() + done, got));
        done += got;
    }
    if (!file.atEnd()) // grew while it was read: not the file whose size was checked
        return unusable(TransferFault::LocalFile);
    image->sha256 = hash.hex();
    return image;
}

} // namespace naxo
