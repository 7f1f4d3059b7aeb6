// Walkers stored with cached pipelines, installed again when the cache is
// read. Their bytes come from a file, so they are checked to be walker code
// before they join the process's walkers.
#pragma once

namespace Shader {

// Appends a copy of the `size` bytes at `code` to the walker code buffer and
// returns its address (or that of an identical walker appended before):
// executable, in place for the life of the process, running unchanged there.
// Null when the bytes are not walker code as the generator emits it. Throws
// TranslationError when the buffer cannot take them.
[[gnu::visibility("default")]] void* RegisterWalkerCode(const unsigned char* code,
                                                        unsigned long size);

} // namespace Shader
