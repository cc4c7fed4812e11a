/*
 * Turns what an install request produces into (text, stage) steps for a row. ReplyPieceStep
 * classifies one piece of reply text, ConnectionEventSteps reports connect and end events, and
 * InstallReplyLimit sits in front of ReplyPieceStep, keeping one job's reply within
 * kMaxInstallReplyChars and counting what it leaves out.
 */
#include "core/updatereply.h"

namespace naxo {

QString UploadText(int percent)
{
    return QStringLiteral("Upload %1%").arg(percent);
}

UpdateStep ReplyPieceStep(const QString &piece, JobStage current)
{
    UpdateStep r{piece, current};
    // Only the first CR goes: "a\r\nb\r" keeps its last one.
    const qsizetype cr = r.text.indexOf(u'\r');
    if (cr >= 0)
        r.text.remove(cr, 1);
    if (r.text.contains(QLatin1String(kUpdateScript)))
        r.text = QString::fromLatin1(kUpdateScript);
    // Tested on the text as the step above left it: a piece with both markers
    // stays "Update Script".
    if (r.text.contains(QLatin1String(kReadyMarker))) {
        r.text = QString::fromLatin1(kPleaseWait);
        r.stage = JobStage::Installing;
    }
    return r;
}

QList<UpdateStep> ConnectionEventSteps(ConnectionEvent event, bool ok, const UpdateStep &current)
{
    QList<UpdateStep> steps;
    UpdateStep r = current;
    // A failed connection gives the error step first, then the event's own step, so one event can
    // yield two steps.
    if (!ok) {
        r.text = QString::fromLatin1(kConnectionError);
        steps.append(r);
    }
    if (event == ConnectionEvent::Connected) {
        r.text = QString::fromLatin1(kPrepareUpdate);
        steps.append(r);
    } else {
        r.text = QString::fromLatin1(kDoneResetting);
        r.stage = JobStage::Resetting;
        steps.append(r);
    }
    return steps;
}

QList<UpdateStep> InstallReplyLimit::stepsFor(const QString &piece, JobStage current)
{
    const UpdateStep step = ReplyPieceStep(piece, current);
    if (m_cut) {
        // Everything past the cut is still counted, so charsLeftOut gives the full amount dropped.
        m_leftOut += piece.size();
        if (step.stage != current)
            return {step};
        return {};
    }
    // Example: m_used 65000 of 65536, a 1000-character piece: room 536, so 536 characters are
    // kept, 464 left out, and the cut note follows.
    const qsizetype room = kMaxInstallReplyChars - m_used;
    if (piece.size() <= room) {
        m_used += piece.size();
        return {step};
    }
    m_cut = true;
    m_used = kMaxInstallReplyChars;
    m_leftOut = piece.size() - room;
    // Classified on the kept part only; when the marker lies past the cut, the whole piece's step
    // is used instead.
    UpdateStep head = ReplyPieceStep(piece.left(room), current);
    if (step.stage != head.stage)
        head = step; // a marker past the limit still moves the stage on
    return {head, {QString::fromUtf8(kInstallReplyCut), head.stage}};
}

} // namespace naxo
