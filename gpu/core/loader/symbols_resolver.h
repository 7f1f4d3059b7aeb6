// The process-wide table of console functions by identifier (NID), filled
// by each console library's registration function in registration order and
// searched by zyrngpu_resolve. Written only inside the two registering entry
// points; read without a lock afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Loader {

enum class SymbolType : u32 {
    Function = 0,
};

struct SymbolRecord {
    std::string nid;
    std::string library;
    std::string module;
    u64 address;
};

// A registration handle. It carries no state: every AddSymbol appends to the
// one table, whatever object it is called on.
class SymbolsResolver {
public:
    // Appends one record; duplicates are kept. The three texts must not be null.
    void AddSymbol(const char* nid, const char* library, const char* module, SymbolType type,
                   u64 address);
};

// Every record, in registration order.
const std::vector<SymbolRecord>& Symbols();

// The address of the first record whose identifier equals the part of
// `name` before its first "#" (byte for byte, same length); 0 when none.
u64 Resolve(std::string_view name);

} // namespace Core::Loader
