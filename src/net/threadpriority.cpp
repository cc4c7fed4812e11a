/*
 * Lowers or reads the calling thread's scheduling priority with the platform's own calls; on other
 * systems it does nothing and reads 0.
 */
#include "net/threadpriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace naxo {

void LowerThreadPriority()
{
#ifdef Q_OS_LINUX
    // Per-thread on Linux; raising one's own nice value needs no privilege.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Linux takes a thread id under PRIO_PROCESS, so only this thread gets nice 15.
    setpriority(PRIO_PROCESS, tid, 15);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

int CurrentThreadPriority()
{
#ifdef Q_OS_LINUX
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#elif defined(Q_OS_WIN)
    return GetThreadPriority(GetCurrentThread());
#else
    return 0;
#endif
}

} // namespace naxo
