#pragma once

namespace quenfold::app {

// The program: builds the context, the shell and its hooks, and runs the
// event loop until the last window closes.
int app_main(int argc, char** argv);

}  // namespace quenfold::app
