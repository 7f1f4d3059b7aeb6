/*
 * Registers symbols through resolver handles and checks that zyrngpu_resolve, the symbol count and
 * the record list all reflect one shared table, measuring from the current count or the list's end
 * since other tests may have added entries.
 */
#include <gtest/gtest.h>

#include "core/loader/symbols_resolver.h"
#include "shim/zyrngpu.h"

namespace {

using Core::Loader::SymbolType;

// The table is process-wide and only grows; each test adds identifiers of its own.
TEST(SymbolsResolver, ResolveMatchesTheIdentifierPartExactly) {
    Core::Loader::SymbolsResolver resolver;
    const u32 before = zyrngpu_symbol_count();
    resolver.AddSymbol("b0xyllnVY-I", "libSceGnmDriver", "libSceGnmDriver", SymbolType::Function,
                       0x1000);
    EXPECT_EQ(zyrngpu_symbol_count(), before + 1);

    struct Case {
        const char* name;
        u64 address;
    };
    // The key stops at the first '#', so "b0xyllnVY-I##anything at all" still gives 0x1000, while
    // "#b0xyllnVY-I" leaves an empty key and gives 0, the result for no match.
    const Case cases[] = {
        {"b0xyllnVY-I", 0x1000},
        {"b0xyllnVY-I#libSceGnmDriver#libSceGnmDriver", 0x1000},
        {"b0xyllnVY-I#", 0x1000},
        {"b0xyllnVY-I##anything at all", 0x1000},
        {"b0xyllnVY-", 0},          // a prefix
        {"b0xyllnVY-IX", 0},        // an extension
        {"b0xyllnVY-IX#libkernel", 0},
        {"B0XYLLNVY-I", 0},         // case matters
        {"#b0xyllnVY-I", 0},        // empty key
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reinterpret_cast<u64>(zyrngpu_resolve(c.name)), c.address) << c.name;
    }
}

TEST(SymbolsResolver, EarliestRegistrationWins) {
    Core::Loader::SymbolsResolver first;
    Core::Loader::SymbolsResolver second; // any handle adds to the one table
    const u32 before = zyrngpu_symbol_count();
    first.AddSymbol("dup00000000", "libkernel", "libkernel", SymbolType::Function, 0x2000);
    second.AddSymbol("dup00000000", "libScePosix", "libkernel", SymbolType::Function, 0x3000);
    // A repeated identifier is still stored as its own record, so the count rises by two.
    EXPECT_EQ(zyrngpu_symbol_count(), before + 2);
    // The suffix names the second record's library, yet the first address returns: text after '#'
    // does not choose between duplicates.
    EXPECT_EQ(reinterpret_cast<u64>(zyrngpu_resolve("dup00000000#libScePosix")), 0x2000u);
    const auto& records = Core::Loader::Symbols();
    // Stops the test before size() - 2 could wrap around on a shorter list.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 1].library, "libScePosix");
    EXPECT_EQ(records[records.size() - 1].address, 0x3000u);
    EXPECT_EQ(records[records.size() - 2].module, "libkernel");
}

} // namespace
