// Writing a log line whose message is already formatted, without allocating:
// for fault handlers, which format on their own stack.
#pragma once

#include <string_view>

#include "common/logging/log.h"

namespace Common::Log {

// Write's line with `message` as it is. Does not test the threshold.
void WriteFormatted(std::string_view log_class, spdlog::level level, const char* file, int line,
                    const char* function, std::string_view message);

} // namespace Common::Log
