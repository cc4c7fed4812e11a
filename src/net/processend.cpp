#include "net/processend.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace naxo {

void EndProcess(int code)
{
    // What the C runtime still holds for stdout and stderr goes out first.
    std::fflush(nullptr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), UINT(code));
#endif
    std::exit(code);
}

} // namespace naxo
