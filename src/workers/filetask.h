#pragma once

#include "workers/worker.h"

#include <functional>

namespace naxo {

// Runs one piece of file work (reading or hashing a firmware image) off the
// UI thread, so that a large file never holds the window. The work gets the
// worker's cancel flag and should check it between blocks; it keeps its
// result in what it captured, which the completion handler reads once the
// thread has ended.
class FileTask : public Worker {
    Q_OBJECT
public:
    using Work = std::function<void(const std::atomic_bool *cancel)>;
    explicit FileTask(Work work, QObject *parent = nullptr) : Worker(parent), FWork(std::move(work)) {}

protected:
    void run() override { FWork(cancelFlag()); }

private:
    Work FWork;
};

} // namespace naxo
