#include "workers/worker.h"

#if defined(__SANITIZE_THREAD__)
#define NAXO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NAXO_TSAN 1
#endif
#endif

#ifdef NAXO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace naxo {

// Qt waits for a thread's end with its own locks, built without
// ThreadSanitizer, so the sanitizer cannot see that a finished worker's
// last steps come before its owner frees it. The worker's thread announces
// its end in the last slot that finished() calls, after Qt has read what
// it needs of the worker for the others, and joined() takes that on the
// owner's side.
void Worker::announceEnd()
{
#ifdef NAXO_TSAN
    connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
#endif
}

void Worker::joined()
{
#ifdef NAXO_TSAN
    __tsan_acquire(this);
#endif
}

} // namespace naxo
