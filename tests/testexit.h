#pragma once

#include "net/processend.h"

// The end of a test program's main(), once its application object and
// everything else of its own are gone: the process ends with the tests'
// result, as the programs end (see EndProcess), so that what decides a run
// under wine is the exit code alone.
[[noreturn]] inline void FinishTestProgram(int result)
{
    naxo::EndProcess(result);
}
