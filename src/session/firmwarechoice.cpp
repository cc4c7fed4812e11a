#include "session/firmwarechoice.h"
#include "workers/filetask.h"
#include "session/workerregistry.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace naxo {

FirmwareChoice::FirmwareChoice(WorkerRegistry &workers, QObject *parent) : QObject(parent), m_workers(workers) {}

void FirmwareChoice::setTrust(const TrustedKeys &trust, bool allowUnsignedPick)
{
    m_trust = trust;
    m_allowUnsignedPick = allowUnsignedPick;
}

void FirmwareChoice::checkFinished(const CheckOutcome &outcome)
{
    m_checkDone = true;
    if (m_stopped)
        return;
    m_entry = outcome.entry;
    m_checkDetail = outcome.detail;
    // Only a file the check handed over becomes the firmware, and never
    // over a file picked by hand: what the technician chose stays chosen.
    if (outcome.filePath.isEmpty() || m_pickedByHand)
        return;
    adopt(outcome);
}

void FirmwareChoice::takeImported(const CheckOutcome &outcome)
{
    if (m_stopped)
        return;
    // Chosen now, over the check's and over an earlier pick, with the
    // catalogue it came with: as the next start would take it offline.
    m_pickedByHand = false;
    m_entry = outcome.entry;
    m_checkDetail = outcome.detail;
    adopt(outcome);
}

void FirmwareChoice::adopt(const CheckOutcome &outcome)
{
    m_file = outcome.filePath;
    m_expected = ExpectedBuildOfEntry(outcome.entry);
    m_verdict = outcome.verdict;
    m_sentUnsigned = false;
    m_digestPending = false;
    ++m_digestTag; // a hand-picked file's digest still being taken no longer counts
}

void FirmwareChoice::pick(const QString &path)
{
    m_file = QDir::toNativeSeparators(path);
    m_pickedByHand = true;
    m_expected = ExpectedBuildOfFileName(QFileInfo(path).fileName());
    m_verdict = FirmwareVerdict{};
    m_sentUnsigned = false;
    m_digestPending = true;
    const int tag = ++m_digestTag;
    // A file of a few hundred MB takes a while to read: never on the UI
    // thread. Its digest and, with trusted keys, its signature in one read.
    auto verdict = std::make_shared<FirmwareVerdict>();
    const TrustedKeys trust = m_trust;
    auto *task = new FileTask([path, trust, verdict](const std::atomic_bool *cancel) {
        *verdict = VerifyFirmwareFile(path, QFileInfo(path).fileName(), trust, cancel);
    });
    m_workers.start(task, this, [this, tag, verdict](FileTask *) {
        if (m_stopped || tag != m_digestTag)
            return; // closing, or another file was chosen meanwhile
        m_digestPending = false;
        m_verdict = *verdict;
        // Asked for by name: a file without any signature may go out, and
        // the report says so. A signature that is there and fails never.
        m_sentUnsigned = m_allowUnsignedPick && verdict->signatureMissing;
        emit digestReady(m_verdict.sha256);
    }, QThread::LowPriority);
    emit picked(QFileInfo(path).fileName());
}

QString FirmwareChoice::whyNotSendable() const
{
    if (m_file.isEmpty())
        return QStringLiteral("no firmware is chosen");
    if (m_digestPending)
        return QStringLiteral("the firmware is still being checked");
    if (m_verdict.sha256.isEmpty())
        return QStringLiteral("the firmware file cannot be read");
    if (m_verdict.signature == SignatureState::Refused && !m_sentUnsigned)
        return m_verdict.refusal;
    return QString();
}

} // namespace naxo
