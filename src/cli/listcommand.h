#pragma once

#include "cli/command.h"

namespace naxo {

// naxo-cli list: searches, then prints every device with its build and
// whether it is outdated.
class ListCommand : public Command {
    Q_OBJECT
public:
    using Command::Command;
    bool searches() const override { return true; }
    void checkFinished(const CheckResult &check) override;

private:
    void listDevices();
};

// naxo-cli check: the update check's result and the firmware it left.
class CheckCommand : public Command {
    Q_OBJECT
public:
    using Command::Command;
    bool searches() const override { return false; }
    void checkFinished(const CheckResult &check) override;
};

} // namespace naxo
