#pragma once

namespace naxo {

// Lowers the calling thread's priority, so that a burst of background work
// yields to the UI thread when the CPU is short and never stalls the window. On Linux, where
// QThread priorities do not apply to ordinary threads, the thread's nice
// value is raised; elsewhere QThread::LowPriority at start does the same.
void lowerThreadPriority();

} // namespace naxo
