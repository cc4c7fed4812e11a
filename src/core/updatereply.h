#pragma once

#include "core/jobreport.h"

#include <QList>
#include <QString>

// How an update job turns what it sees into (text, stage) reports.
namespace naxo {

// What a row shows for one step: the text and the stage.
struct UpdateStep {
    QString text;
    JobStage stage = JobStage::Updating;
    bool operator==(const UpdateStep &) const = default;
};

inline constexpr char kPrepareUpdate[] = "Prepare Update";
inline constexpr char kUpdateScript[] = "Update Script";
inline constexpr char kReadyMarker[] = "ubifs is ready";
inline constexpr char kPleaseWait[] = "Please wait";
inline constexpr char kDoneResetting[] = "Done! Resetting, please wait!";
inline constexpr char kConnectionError[] = "ERROR! Please reset and try again!";
inline constexpr char kUpdateFailedPrefix[] = "Update failed: ";

// "Upload 42%".
QString UploadText(int percent);

// One piece of the device's reply text: the first CR is removed; a piece
// holding "Update Script" reads "Update Script"; otherwise one holding
// "ubifs is ready" reads "Please wait" at Installing. Always reported.
UpdateStep ReplyPieceStep(const QString &piece, JobStage current);

// How much of a device's install reply a job keeps: the request may last
// minutes, and a device (or a peer posing as one) may talk all that time.
inline constexpr qsizetype kMaxInstallReplyChars = 64 * 1024;
inline constexpr char kInstallReplyCut[] = "\u2026 the reply goes on; the rest is not kept (64 KiB)";

// The steps a job reports for its install reply, within kMaxInstallReplyChars
// of the device's text. The piece that crosses the limit is reported up to
// it, then one step saying so; after that only a change of stage (the ready
// marker) is reported, with its usual text.
class InstallReplyLimit {
public:
    QList<UpdateStep> stepsFor(const QString &piece, JobStage current);
    bool cut() const { return m_cut; }
    qint64 charsLeftOut() const { return m_leftOut; }

private:
    qsizetype m_used = 0;
    qint64 m_leftOut = 0;
    bool m_cut = false;
};

// One connection event of the install request; ok is false when the
// connection ended with an error. Returns the steps it makes, in order.
QList<UpdateStep> ConnectionEventSteps(ConnectionEvent event, bool ok, const UpdateStep &current);

} // namespace naxo
