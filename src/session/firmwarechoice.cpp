#include "session/firmwarechoice.h"
#include "net/digest.h"
#include "workers/filetask.h"
#include "session/workerregistry.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace naxo {

FirmwareChoice::FirmwareChoice(WorkerRegistry &workers, QObject *parent) : QObject(parent), m_workers(workers) {}

void FirmwareChoice::checkFinished(const TAktVersions &result, const QString &downloadDir, const QString &checkSha256)
{
    m_checkDone = true;
    if (m_stopped)
        return;
    m_entry = result;
    // Only a file the check left in place becomes the firmware, and never
    // over a file picked by hand: what the technician chose stays chosen.
    const bool fileThere = result.Status == StatusReady || result.Status == StatusBlocked;
    const QString path = fileThere ? FirmwarePath(downloadDir, result.FileName) : QString();
    if (path.isEmpty() || m_pickedByHand)
        return;
    m_file = path;
    m_expected = ExpectedBuildOfEntry(result);
    m_sha256 = checkSha256;
    m_digestPending = false;
    ++m_digestTag; // a hand-picked file's digest still being taken no longer counts
}

void FirmwareChoice::pick(const QString &path)
{
    m_file = QDir::toNativeSeparators(path);
    m_pickedByHand = true;
    m_expected = ExpectedBuildOfFileName(QFileInfo(path).fileName());
    m_sha256.clear();
    m_digestPending = true;
    const int tag = ++m_digestTag;
    // A file of a few hundred MB takes a while to read: never on the UI thread.
    auto digest = std::make_shared<QString>();
    auto *task = new FileTask([path, digest](const std::atomic_bool *cancel) { *digest = Sha256OfFile(path, cancel); });
    m_workers.start(task, this, [this, tag, digest](FileTask *) {
        if (m_stopped || tag != m_digestTag)
            return; // closing, or another file was chosen meanwhile
        m_digestPending = false;
        m_sha256 = *digest;
        emit digestReady(m_sha256);
    }, QThread::LowPriority);
    emit picked(QFileInfo(path).fileName());
}

} // namespace naxo
