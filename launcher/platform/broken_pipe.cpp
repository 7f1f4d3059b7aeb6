/*
 * Sets the ignore action through sigaction, process-wide, without keeping the previous one.
 */
#include "platform/broken_pipe.h"

#include <csignal>

namespace Launcher::Platform {

void IgnoreBrokenPipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace Launcher::Platform
