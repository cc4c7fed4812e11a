#pragma once

#include "core/constants.h"
#include "net/httpclient.h"
#include "core/naxoinfo.h"
#include "workers/worker.h"

namespace naxo {

// Asks one device for its status document and fills its record.
class TGetStatusPage : public Worker {
    Q_OBJECT
public:
    TGetStatusPage(const TNaxoInfo &info, const NetworkProfile &profile = NetworkProfile::product(),
                   QObject *parent = nullptr);

    bool succeeded() const { return FSucceeded; }
    const TNaxoInfo &info() const { return FInfo; }

protected:
    void run() override;

private:
    NetworkProfile FProfile;
    bool FSucceeded = false;
    TNaxoInfo FInfo;
};

} // namespace naxo
