#pragma once

namespace naxo {

// Ends the process with code, once the program has done its own shutdown:
// every worker joined, every file it writes closed, the application object
// gone. On Windows the system's teardown of the loaded DLLs is skipped: it
// runs code the program never needed, such as the graphics stack that Qt's
// window placement loads to ask Direct3D for the GPU, and under wine that
// teardown now and then waits forever (the process lingers with its window
// gone). Elsewhere the C runtime's exit runs as usual.
[[noreturn]] void EndProcess(int code);

} // namespace naxo
