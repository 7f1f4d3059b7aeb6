// The kernel service thread "zyrn:kernel_service", which runs the
// process-wide I/O context on which the event-queue timers wait. Every
// request makes at least one more pass over the context, so a timer armed
// just as a pass ran out of work is never left waiting.
#pragma once

#include <boost/asio/io_context.hpp>

namespace Libraries::Kernel {

// Only the kernel service thread runs it; timers are created on it from any thread.
extern boost::asio::io_context io_context;

// Wakes the service thread for another pass. Any thread; never waits for a pass.
void KernelSignalRequest();

// Starts the service thread, stopping and joining one already running.
void StartKernelService();

} // namespace Libraries::Kernel
