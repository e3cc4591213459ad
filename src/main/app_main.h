#pragma once

namespace quenfold::shell {
class Application;
class Bridge;
}  // namespace quenfold::shell

namespace quenfold::app {

// Wires the bridge, the event hub and the window hooks into the shell.
void install_shell(shell::Application& application, shell::Bridge& bridge);

// The program: builds the context, the shell and its hooks, and runs the
// event loop until the last window closes.
int app_main(int argc, char** argv);

}  // namespace quenfold::app
