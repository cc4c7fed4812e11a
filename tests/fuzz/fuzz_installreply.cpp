// A device's install reply, cut into pieces as the network delivers them,
// through the rules a job applies: the limit on what is kept, and the steps it
// reports.
#include "core/updatereply.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace naxo;
    InstallReplyLimit limit;
    JobStage stage = JobStage::Updating;
    qint64 reported = 0;
    size_t at = 0;
    // Each piece: one length byte, scaled so that a few pieces cross the limit.
    while (at < size) {
        const size_t length = std::min<size_t>(size - at - 1, size_t(data[at]) * 37 % 2048);
        const QString piece = QString::fromUtf8(reinterpret_cast<const char *>(data + at + 1), qsizetype(length))
                                  .repeated(length > 0 && data[at] & 1 ? 64 : 1);
        at += 1 + length;
        for (const UpdateStep &step : limit.stepsFor(piece, stage)) {
            if (StageCode(step.stage) < StageCode(stage))
                __builtin_trap(); // a reply never moves a row back
            stage = step.stage;
            reported += step.text.size();
        }
        if (reported > kMaxInstallReplyChars + qint64(sizeof kInstallReplyCut) + 64)
            __builtin_trap(); // more kept than the limit allows
    }
    return 0;
}
