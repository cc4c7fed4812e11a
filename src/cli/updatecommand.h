#pragma once

#include "cli/command.h"
#include "session/rollout.h"

#include <QStringList>
#include <functional>

namespace naxo {

struct JobReport;
struct UpdateOutcome;

// naxo-cli update: takes the firmware, searches (or follows the network),
// chooses the devices, asks, runs the batch and reports every step, each
// verdict and the summary. Which device is updated and how it ended is the
// session's; this class only chooses by the options and tells.
class UpdateCommand : public Command {
    Q_OBJECT
public:
    explicit UpdateCommand(const CommandContext &context);
    bool searches() const override { return true; }
    void checkFinished(const CheckResult &check) override;
    QString interruptedText() const override;

private:
    bool chosenAllFound() const;
    void chooseDevices();
    // Runs next once the firmware is known to be the --sha256 image; fails
    // the run (exit 2) when it is not.
    void whenPinHolds(const std::function<void()> &next);
    void confirmAndRun();
    StartPolicy rolloutPolicy() const;
    void startBatch(const StartPolicy &policy);
    void onReport(const JobReport &report);
    void onVerdict(const QString &mac, const UpdateOutcome &outcome, const QString &text);
    void onReportWritten(const QString &reportPath, int confirmed, int failed);
    QString nameOf(const QString &mac) const;

    QStringList m_chosen;               // MACs of the batch
    QList<UnstartedDevice> m_unstarted; // chosen, not found or in conflict: failed
    bool m_batchStarted = false;
};

} // namespace naxo
