#pragma once

namespace app {

// The program entry: builds the real services, the window, and runs the
// event loop. Returns 0 in every case.
int RunProgram(int argc, char** argv);

} // namespace app
