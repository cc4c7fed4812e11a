#pragma once

#include "jobreport.h"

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

// One connection event of the install request; ok is false when the
// connection ended with an error. Returns the steps it makes, in order.
QList<UpdateStep> ConnectionEventSteps(ConnectionEvent event, bool ok, const UpdateStep &current);

// Whether the install reply said the image is ready. The marker may be split
// over two pieces, and a long reply is not kept whole, so the check follows
// the pieces as they come: a flag once seen, plus the tail that a marker
// split at a piece boundary needs.
class InstallConfirmation {
public:
    void add(const QString &piece);
    bool confirmed() const { return m_seen; }

private:
    bool m_seen = false;
    QString m_tail;
};

} // namespace naxo
