/*
 * Keeps the symbol records in one vector and resolves a name by scanning it from the front.
 */
#include "core/loader/symbols_resolver.h"

namespace Core::Loader {
namespace {
std::vector<SymbolRecord> g_symbols;
} // namespace

void SymbolsResolver::AddSymbol(const char* nid, const char* library, const char* module,
                                SymbolType, u64 address) {
    g_symbols.push_back({nid, library, module, address});
}

const std::vector<SymbolRecord>& Symbols() {
    return g_symbols;
}

u64 Resolve(std::string_view name) {
    // Without a "#", find returns npos and substr keeps the whole name; "abc#x#y" gives the key
    // "abc".
    const std::string_view key = name.substr(0, name.find('#'));
    for (const SymbolRecord& record : g_symbols) {
        if (record.nid.size() == key.size() && record.nid == key) {
            return record.address;
        }
    }
    return 0;
}

} // namespace Core::Loader
