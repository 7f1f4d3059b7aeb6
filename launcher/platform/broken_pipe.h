// The launcher writes to sockets and pipes whose reader may vanish at any
// time (the chat client's socket, the console). It ignores SIGPIPE for the
// whole process, so such a write fails with EPIPE instead of ending it.
#pragma once

namespace Launcher::Platform {

// Sets SIGPIPE to be ignored for the process. Children started through
// child_process.h get the default disposition back.
void IgnoreBrokenPipe();

} // namespace Launcher::Platform
