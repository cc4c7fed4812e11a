#pragma once

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

// The end of a GoogleTest program's main(). Under wine such a program,
// after dozens of sessions or windows, now and then does not get past its
// exit once every test has run (the real programs end normally: the
// end-to-end test under wine closes the window and runs naxo-cli.exe
// several times). On Windows the result is handed back at once.
inline int FinishTestProgram(int result)
{
#ifdef Q_OS_WIN
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
