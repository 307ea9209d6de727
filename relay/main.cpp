// orvex-chrome-bridge: the native-messaging host that a browser starts for the extension. It
// relays the extension's messages to the desktop application's socket and the application's
// lines back, and tells the extension whether the application is running. It takes no arguments
// and ends, with status 0, only when its standard input ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

#include "kit/bridge/chrome_bridge.hpp"
#include "relay/relay.hpp"

int main() {
  std::string socketPath;
  try {
    socketPath = orvex::ChromeBridge::socketURL().string();
  } catch (const std::exception&) {
    // No application data folder: the application cannot be reached, but the extension
    // is still told so and the relay lives until its input ends.
  }
  // Lives as long as the process: the threads are detached and the process ends with _exit.
  auto* relay = new orvex::Relay(STDIN_FILENO, STDOUT_FILENO, socketPath);
  ::signal(SIGPIPE, SIG_IGN);
  // Room for a few framed reads of the application's socket: with the default pipe of 64 KiB, a
  // full read framed (a little over 64 KiB) would make nearly every write stop halfway and wait
  // for the browser. Where the pipe cannot grow (or is no pipe), it stays as it is.
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(4 * orvex::Relay::readChunkSize));
  std::thread([relay] {
    try {
      relay->runInput();
    } catch (...) {
      // Whatever stopped the input ends the relay as the end of input does: a relay that no
      // longer reads its input would outlive its browser connection.
    }
    // Ends the process without running destructors that the detached socket thread may
    // still be using.
    ::_exit(0);
  }).detach();
  std::thread([relay] { relay->runSocket(); }).detach();
  for (;;) ::pause();
}
