#pragma once

namespace naxo {

// Lowers the calling thread's priority, so that a burst of background work
// yields to the UI thread when the CPU is short and never stalls the
// window. On Linux, where QThread priorities do not apply to ordinary
// threads, the thread's nice value is raised to 15; on Windows the thread
// runs below normal, as QThread::LowPriority at start would make it.
void LowerThreadPriority();

// The calling thread's priority as the platform counts it (the nice value
// on Linux, the Win32 thread priority on Windows), for tests.
int CurrentThreadPriority();

} // namespace naxo
