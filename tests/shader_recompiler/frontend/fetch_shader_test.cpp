/*
 * Exercises the path from a fetch shader in guest memory to the vertex buffer descriptors it
 * loads. Fixtures place code and descriptor tables in mapped guest pages and point user-data words
 * at them; ParseFetchShader then yields attributes, and GetSharp turns each into a descriptor. The
 * tests also cover the per-thread parse cache, snapshots that replace live guest state for one
 * Info while a guard is installed, and the byte layout used for storage. Guest memory and the
 * runtime's disable mask are shared state, so the fixture's teardown resets both.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/runtime.h"
#include "guest_memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "support/assertion.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"

namespace {

using namespace Shader::Gcn;

constexpr u64 Page = 4096;
constexpr u64 CodeBase = StandinEngine::GuestBase + 0x100'0000;
// Sixteen pages give 64 KiB, which holds the code at the start and the descriptor tables from the
// fifth page on.
constexpr u64 CodePages = 16;
constexpr u32 SNop = 0xBF800000;
constexpr u32 SSetpcB64 = 0xBE802000; // s_setpc_b64 s[0:1]
// Bit 1 of runtime_disabled_optimizations. While it is set, the parse cache is not consulted,
// though results are still stored.
constexpr u64 CacheLookupBit = u64{1} << 1;

struct AssembledFetchShader {
    std::string name;
    std::vector<u32> words;
    std::string expected; // "refused" or the records, as Describe prints them
};

// The fetch shaders llvm-mc assembled, with the parse the fixture script
// derived from their assembly text.
std::vector<AssembledFetchShader> ReadFixtures() {
    const std::string path =
        ZyrnTest::SourcePath("tests/shader_recompiler/frontend/fetch_shader_fixtures.txt");
    std::ifstream file(path);
    std::vector<AssembledFetchShader> fixtures;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        const auto first = line.find(" | ");
        const auto second = line.find(" | ", first + 3);
        AssembledFetchShader fixture{line.substr(0, first), {}, line.substr(second + 3)};
        std::istringstream words(line.substr(first + 3, second - first - 3));
        for (u32 word; words >> std::hex >> word;) {
            fixture.words.push_back(word);
        }
        fixtures.push_back(std::move(fixture));
    }
    EXPECT_FALSE(fixtures.empty()) << path;
    return fixtures;
}

// Prints a parse in the form the fixture file uses for its expectations, so the field order and
// separators here must change together with that file.
std::string Describe(const std::optional<FetchShaderData>& data) {
    if (!data) {
        return "refused";
    }
    std::vector<std::string> records;
    for (const VertexAttribute& a : data->attributes) {
        records.push_back(fmt::format("{},{},{},{},{},{},{},{},{}", a.attribute_index,
                                      a.first_vgpr, a.component_count, a.table_sgpr, a.table_dword,
                                      a.index_vgpr, a.byte_offset, a.data_format,
                                      a.number_format));
    }
    return fmt::format("size={} vertex={} instance={} attrs={}", data->code_size,
                       data->vertex_base_sgpr, data->instance_base_sgpr,
                       fmt::join(records, ";"));
}

// V# words as AMD's public layout places the fields.
std::array<u32, 4> BufferWords(u64 base, u32 stride, u32 selectors, u32 nfmt, u32 dfmt,
                               u32 upper_bits = 0) {
    return {static_cast<u32>(base),
            static_cast<u32>(base >> 32 & 0xFF) | upper_bits << 8 | stride << 16, 0x100,
            selectors | nfmt << 12 | dfmt << 15};
}

// Gives the raw words of a descriptor, so that comparisons cover all its bits and not just the
// fields with accessors. The copy relies on Buffer being no larger than four words.
std::array<u32, 4> Words(const AmdGpu::Buffer& sharp) {
    std::array<u32, 4> words;
    std::memcpy(words.data(), &sharp, sizeof(sharp));
    return words;
}

// Runs `body` on a thread of its own, with a parse cache of its own.
template <typename F>
void OnFreshThread(F&& body) {
    // The cache and its counters belong to a thread, so a new thread starts from zero decodes and
    // zero entries whatever ran before. Joining before return lets the body capture the test's
    // locals by reference.
    std::thread thread(std::forward<F>(body));
    thread.join();
}

// Maps writable guest pages for each test and gives it an Info whose user data points at a fetch
// shader at CodeBase.
class FetchShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StandinEngine::MapGuest(CodeBase, CodePages * Page, true));
        PointAt(info, user_data, CodeBase);
    }

    void TearDown() override {
        // Clears the bit even if a test left early through an ASSERT, so a disabled cache lookup
        // cannot leak into the next test.
        __atomic_fetch_and(&runtime_disabled_optimizations, ~CacheLookupBit, __ATOMIC_RELAXED);
        StandinEngine::UnmapAllGuest();
    }

    static void Place(u64 address, std::span<const u32> words) {
        if (words.empty()) {
            return; // an empty span may have no storage for memcpy to take
        }
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
    }

    // Makes user-data SGPRs 0 and 1 of `info` hold the fetch shader's address.
    static void PointAt(Shader::Info& target, std::array<u32, 16>& words, u64 address) {
        words[0] = static_cast<u32>(address);
        words[1] = static_cast<u32>(address >> 32);
        target.user_data = words;
        target.uses_fetch_shader = true;
        target.fetch_shader_sgpr = 0;
    }

    std::array<u32, 16> user_data{};
    Shader::Info info{};
};

TEST_F(FetchShaderTest, ParsesAssembledFetchShaders) {
    u64 address = CodeBase;
    for (const AssembledFetchShader& fixture : ReadFixtures()) {
        Place(address, fixture.words);
        PointAt(info, user_data, address);
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(Describe(ParseFetchShader(info)), fixture.expected) << fixture.name;
        if (fixture.expected == "refused") {
            EXPECT_NE(capture.Text().find("<Error>"), std::string::npos) << fixture.name;
        }
        // Moves each fixture to an address of its own, so no cache entry is shared. A fixture must
        // fit in 64 words, and the mapped region has room for 256 of them.
        address += 256;
    }
}

// Pins the limit at 1024 instructions with the return included: 1023 s_nop and the return pass,
// one more s_nop does not. Code must also be aligned to a word and stay within mapped memory up to
// its return.
TEST_F(FetchShaderTest, ParseIsBoundedByMappedMemoryAndInstructionCount) {
    struct Case {
        const char* name;
        u64 address;
        u32 nops;     // s_nop instructions before the end
        bool closed;  // ends with s_setpc_b64
        bool accepted;
    };
    // The third case starts 64 bytes before this address, so its 16 instructions fill memory to
    // the last mapped byte and the next read would leave it.
    const u64 region_end = CodeBase + CodePages * Page;
    const Case cases[] = {
        {"1023 instructions and the return", CodeBase, 1023, true, true},
        {"1024 instructions before the return", CodeBase, 1024, true, false},
        {"runs into the end of mapped memory", region_end - 64, 16, false, false},
        {"unmapped address", region_end + 16 * Page, 0, false, false},
        {"misaligned address", CodeBase + 2, 0, false, false},
    };
    for (const Case& c : cases) {
        // The unmapped case must not be written to, as the test itself would fault.
        if (c.address < region_end) {
            std::vector<u32> words(c.nops, SNop);
            if (c.closed) {
                words.push_back(SSetpcB64);
            }
            // Rounds down to a word boundary for the write only; the parser is still given the
            // misaligned address.
            Place(c.address & ~u64{3}, words);
        }
        PointAt(info, user_data, c.address);
        ZyrnTest::StderrCapture capture;
        const auto data = ParseFetchShader(info);
        EXPECT_EQ(data.has_value(), c.accepted) << c.name;
        if (data) {
            EXPECT_EQ(data->code_size, (c.nops + 1) * 4) << c.name;
        } else {
            EXPECT_NE(capture.Text().find("Fetch shader at"), std::string::npos) << c.name;
        }
    }
}

TEST_F(FetchShaderTest, NoFetchShaderOrAnAddressPastTheUserDataGivesNothing) {
    // A valid shader is in place, so the refusals below can only come from the Info's fields.
    Place(CodeBase, std::array{SSetpcB64});
    info.uses_fetch_shader = false;
    EXPECT_FALSE(ParseFetchShader(info));
    info.uses_fetch_shader = true;
    info.fetch_shader_sgpr = 15; // its pair would be words 15 and 16
    ZyrnTest::StderrCapture capture;
    EXPECT_FALSE(ParseFetchShader(info));
    EXPECT_EQ(GetFetchShaderCode(info, 15), nullptr);
    EXPECT_NE(capture.Text().find("lies past the user data"), std::string::npos);
}

// One scalar load, one buffer load with an immediate offset, the return.
const std::array<u32, 4> OneAttribute{0xC0840300, 0xE0002104, 0x80020400, SSetpcB64};

TEST_F(FetchShaderTest, CacheServesRepeatsAndDecodesChangedCodeAgain) {
    OnFreshThread([&] {
        Place(CodeBase, OneAttribute);
        const auto first = ParseFetchShader(info);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->attributes.at(0).byte_offset, 4);
        // The decode count tells a cache hit from a fresh parse, which the equal results alone
        // could not.
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 1u);
        EXPECT_EQ(ParseFetchShader(info), first);
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 1u);

        // One byte of the offset field changes: the entry is decoded afresh
        // and overwritten.
        reinterpret_cast<u8*>(CodeBase)[4] = 0x08;
        const auto changed = ParseFetchShader(info);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->attributes.at(0).byte_offset, 8);
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 2u);
        EXPECT_EQ(GetFetchParseCacheStats().entries, 1u);
        EXPECT_EQ(ParseFetchShader(info), changed);
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 2u);
    });
}

TEST_F(FetchShaderTest, CacheEmptiesWhenItHolds4096Entries) {
    OnFreshThread([&] {
        constexpr u32 Capacity = 4096;
        // A lone return is a complete fetch shader, so each word of this array is a program with
        // its own address and cache entry.
        std::vector<u32> returns(Capacity + 1, SSetpcB64);
        Place(CodeBase, returns);
        for (u32 i = 0; i < Capacity; ++i) {
            PointAt(info, user_data, CodeBase + i * 4);
            ASSERT_TRUE(ParseFetchShader(info));
        }
        EXPECT_EQ(GetFetchParseCacheStats().entries, Capacity);
        PointAt(info, user_data, CodeBase + Capacity * 4);
        ASSERT_TRUE(ParseFetchShader(info));
        // The cache does not drop one old entry to make room: it is emptied as a whole, and the
        // newcomer is then the only one in it.
        EXPECT_EQ(GetFetchParseCacheStats().entries, 1u);
        // The first address was dropped with the rest.
        PointAt(info, user_data, CodeBase);
        ASSERT_TRUE(ParseFetchShader(info));
        // 4096 decodes to fill the cache, one for the address that emptied it and one for the
        // first address again: 4098.
        EXPECT_EQ(GetFetchParseCacheStats().decodes, Capacity + 2);
    });
}

TEST_F(FetchShaderTest, DisabledLookupDecodesEveryCallButStillStores) {
    OnFreshThread([&] {
        Place(CodeBase, OneAttribute);
        __atomic_fetch_or(&runtime_disabled_optimizations, CacheLookupBit, __ATOMIC_RELAXED);
        ASSERT_TRUE(ParseFetchShader(info));
        ASSERT_TRUE(ParseFetchShader(info));
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 2u);
        EXPECT_EQ(GetFetchParseCacheStats().entries, 1u);
        __atomic_fetch_and(&runtime_disabled_optimizations, ~CacheLookupBit, __ATOMIC_RELAXED);
        ASSERT_TRUE(ParseFetchShader(info));
        // Served without a third decode, which shows that the calls made with lookup disabled had
        // stored their result.
        EXPECT_EQ(GetFetchParseCacheStats().decodes, 2u);
    });
}

// Adds a descriptor table four pages above the code and puts its address in user-data words 2 and
// 3, so that attributes with table_sgpr 2 read from it.
class FetchShaderSharpTest : public FetchShaderTest {
protected:
    static constexpr u64 TableAddress = CodeBase + 4 * Page;

    // Builds an attribute with fixed registers, so a test states only where the descriptor lies
    // and what the load changes in it. A data format of 0 stands for an untyped load.
    VertexAttribute Attribute(u8 table_sgpr, u8 table_dword, u8 byte_offset = 0,
                              u8 data_format = 0, u8 number_format = 0) const {
        return {0, 4, 4, table_sgpr, table_dword, 0, byte_offset, data_format, number_format};
    }

    void SetUp() override {
        // Has to come first: it maps the memory and makes `info` view user_data, whose words 2 and
        // 3 are then filled in.
        FetchShaderTest::SetUp();
        // SGPRs 2 and 3 point at the table; bits past 47 are not address bits.
        user_data[2] = static_cast<u32>(TableAddress);
        user_data[3] = static_cast<u32>(TableAddress >> 32) | 0xABCD'0000;
    }
};

TEST_F(FetchShaderSharpTest, ReadsDescriptorsFromTheTableOrTheUserData) {
    // Selectors (6, 5, 4, 7), Float, Format32_32_32_32.
    const u32 selectors = 6 | 5 << 3 | 4 << 6 | 7 << 9;
    const auto in_table = BufferWords(0x12'3456'7800, 48, selectors, 7, 14);
    // table_dword counts words, so entry 8 lies 32 bytes into the table.
    Place(TableAddress + 8 * 4, in_table);
    const AmdGpu::Buffer sharp = Attribute(2, 8).GetSharp(info);
    EXPECT_EQ(Words(sharp), in_table);
    EXPECT_EQ(sharp.base_address, 0x12'3456'7800u);
    EXPECT_EQ(sharp.stride, 48u);
    EXPECT_EQ(sharp.GetDataFormat(), AmdGpu::DataFormat::Format32_32_32_32);
    EXPECT_EQ(sharp.GetNumberFormat(), AmdGpu::NumberFormat::Float);
    EXPECT_EQ(sharp.DstSelect(),
              (AmdGpu::CompMapping{AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Green,
                                   AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Alpha}));

    const auto in_user_data = BufferWords(0x4000, 16, selectors, 0, 10);
    std::copy(in_user_data.begin(), in_user_data.end(), user_data.begin() + 8);
    // With UserDataTableSgpr there is no pointer to follow: the descriptor is taken straight from
    // user-data words 8 to 11.
    EXPECT_EQ(Words(Attribute(UserDataTableSgpr, 8).GetSharp(info)), in_user_data);
}

// The address field is 40 bits wide and shares its second word with other fields. The last case
// adds 1 to a base of all ones: the base must wrap to 0 while the 0x55 in bits 40 to 47 stays as
// it was.
TEST_F(FetchShaderSharpTest, AppliesTheOffsetAndATypedLoadsFormats) {
    struct Case {
        const char* name;
        u64 base;
        u8 byte_offset;
        u8 data_format;
        u8 number_format;
        std::array<u32, 4> expected;
    };
    const u32 upper_bits = 0x55; // bits 40..47
    const Case cases[] = {
        {"untyped keeps the descriptor's formats", 0x1000, 0, 0, 0,
         BufferWords(0x1000, 12, 0xFAC, 0, 4, upper_bits)},
        {"typed load replaces both formats", 0x1000, 0, 10, 7,
         BufferWords(0x1000, 12, 0xFAC, 7, 10, upper_bits)},
        {"offset is added to the base", 0x1000, 4, 0, 0,
         BufferWords(0x1004, 12, 0xFAC, 0, 4, upper_bits)},
        {"carry out of bit 39 is dropped", (u64{1} << 40) - 1, 1, 0, 0,
         BufferWords(0, 12, 0xFAC, 0, 4, upper_bits)},
    };
    for (const Case& c : cases) {
        // Every case reuses the same table position, so GetSharp has to read the words again on
        // each call.
        Place(TableAddress, BufferWords(c.base, 12, 0xFAC, 0, 4, upper_bits));
        EXPECT_EQ(Words(Attribute(2, 0, c.byte_offset, c.data_format, c.number_format)
                            .GetSharp(info)),
                  c.expected)
            << c.name;
    }
}

// A bad location is logged and read as an all-zero descriptor instead of throwing. A pointer in
// SGPR 15 would need word 16, a descriptor at dword 13 would span words 13 to 16, and words 4 and
// 5 are still zero here, which makes a null table address.
TEST_F(FetchShaderSharpTest, DescriptorsOutsideUserDataOrMappedMemoryReadAsZero) {
    const std::array<u32, 4> zero{};
    struct Case {
        const char* name;
        VertexAttribute attribute;
        const char* log;
    };
    const Case cases[] = {
        {"table pointer past the user data", Attribute(15, 0), "lies past the user data"},
        {"descriptor past the user data", Attribute(UserDataTableSgpr, 13), "past the 16"},
        {"table in unmapped memory", Attribute(4, 0), "not in mapped guest memory"},
    };
    for (const Case& c : cases) {
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(Words(c.attribute.GetSharp(info)), zero) << c.name;
        EXPECT_NE(capture.Text().find(c.log), std::string::npos) << c.name << capture.Text();
    }
}

TEST_F(FetchShaderSharpTest, UserDataSnapshotKeyedToTheInfoOverridesItsWords) {
    Place(CodeBase, OneAttribute);
    const u64 other_code = CodeBase + Page;
    Place(other_code, std::array{SSetpcB64});
    Place(TableAddress, BufferWords(0x1000, 4, 0, 0, 4));
    const u64 other_table = TableAddress + Page;
    Place(other_table, BufferWords(0x2000, 8, 0, 0, 4));
    std::array<u32, 16> snapshot_words = user_data;
    snapshot_words[0] = static_cast<u32>(other_code);
    snapshot_words[2] = static_cast<u32>(other_table);

    // These two serve only as keys with addresses different from that of `info`.
    const Shader::Info others[2]{};
    Shader::Info::ud_snapshots[0] = {.key = &others[0], .user_data = snapshot_words.data(),
                                     .user_data_count = 16};
    Shader::Info::ud_snapshots[1] = {.key = &others[1], .user_data = snapshot_words.data(),
                                     .user_data_count = 16};
    Shader::Info::num_ud_snapshots = 2;
    // Neither key matches yet, so the Info's own words are used although two snapshots are
    // present.
    EXPECT_EQ(ParseFetchShader(info)->attributes.size(), 1u);
    EXPECT_EQ(Attribute(2, 0).GetSharp(info).base_address, 0x1000u);

    // Matching the second entry shows that the search goes past the first. From here on both the
    // shader address and the table pointer come from the snapshot's words.
    Shader::Info::ud_snapshots[1].key = &info;
    EXPECT_TRUE(ParseFetchShader(info)->attributes.empty());
    EXPECT_EQ(Attribute(2, 0).GetSharp(info).base_address, 0x2000u);
    // The snapshots are static members that point at this test's locals, so they must be cleared
    // before those go out of scope.
    Shader::Info::num_ud_snapshots = 0;
    Shader::Info::ud_snapshots = {};
}

class FetchShaderSnapshotTest : public FetchShaderSharpTest {
protected:
    void SetUp() override {
        FetchShaderSharpTest::SetUp();
        Place(CodeBase, OneAttribute);
        Place(TableAddress, BufferWords(0x1000, 4, 0, 0, 4));
    }

    // Another program's code and descriptor at the same addresses.
    void ChangeGuestState() {
        Place(CodeBase, std::array{SSetpcB64});
        Place(TableAddress, BufferWords(0x9000, 4, 0, 0, 4));
    }
};

// A snapshot is bound to one Info by identity. `other` holds the same user-data words but still
// gets the live answers, and `info` returns to them once the guard is gone.
TEST_F(FetchShaderSnapshotTest, AnswersForItsInfoOnlyWhileInstalled) {
    FetchShaderSnapshot snapshot;
    snapshot.Capture(info);
    ASSERT_TRUE(snapshot.data);
    const VertexAttribute attribute = snapshot.data->attributes.at(0);
    ASSERT_EQ(snapshot.sharps.size(), 1u);
    // The captured descriptor already includes the attribute's offset: 0x1000 + 4.
    EXPECT_EQ(snapshot.sharps[0].base_address, 0x1004u);

    ChangeGuestState();
    Shader::Info other{};
    std::array<u32, 16> other_words = user_data;
    other.user_data = other_words;
    other.uses_fetch_shader = true;
    {
        const ScopedFetchShaderSnapshot guard(snapshot);
        EXPECT_EQ(ParseFetchShader(info), snapshot.data);
        EXPECT_EQ(attribute.GetSharp(info).base_address, 0x1004u);
        EXPECT_TRUE(ParseFetchShader(other)->attributes.empty());
        EXPECT_EQ(attribute.GetSharp(other).base_address, 0x9004u);
    }
    EXPECT_TRUE(ParseFetchShader(info)->attributes.empty());
    EXPECT_EQ(attribute.GetSharp(info).base_address, 0x9004u);
}

TEST_F(FetchShaderSnapshotTest, GuardsNestAndAnEmptySnapshotLeavesDescriptorsLive) {
    FetchShaderSnapshot outer;
    outer.Capture(info);
    const VertexAttribute attribute = outer.data->attributes.at(0);
    ChangeGuestState();
    FetchShaderSnapshot inner;
    inner.info = &info; // holds no parse
    {
        const ScopedFetchShaderSnapshot outer_guard(outer);
        {
            // The inner guard hides the outer one completely. Since its snapshot holds no parse,
            // ParseFetchShader reports no fetch shader, while GetSharp falls back to guest memory.
            // Leaving the scope brings the outer snapshot back.
            const ScopedFetchShaderSnapshot inner_guard(inner);
            EXPECT_FALSE(ParseFetchShader(info));
            EXPECT_EQ(attribute.GetSharp(info).base_address, 0x9004u);
        }
        EXPECT_EQ(ParseFetchShader(info), outer.data);
        EXPECT_EQ(attribute.GetSharp(info).base_address, 0x1004u);
    }
}

// Checks that an installed snapshot is visible only to the thread that installed it. Several
// threads nest guards over the same set of snapshots, and a wrong answer from another thread's
// guard would show as a different base address.
TEST_F(FetchShaderSnapshotTest, WorkersEachSeeTheirOwnSnapshot) {
    constexpr u32 Workers = 4;
    std::array<Shader::Info, Workers> infos{};
    std::array<std::array<u32, 16>, Workers> words{};
    std::array<FetchShaderSnapshot, Workers> snapshots;
    for (u32 w = 0; w < Workers; ++w) {
        // Each worker's descriptor lies at its own table position.
        words[w] = user_data;
        PointAt(infos[w], words[w], CodeBase);
        Place(TableAddress + 16 * w, BufferWords(0x1000 * (w + 1), 4, 0, 0, 4));
        infos[w].user_data = words[w];
        // Takes effect through the view set on the line before, and must come before Capture,
        // which reads the table pointer.
        words[w][2] = static_cast<u32>(TableAddress + 16 * w);
        snapshots[w].Capture(infos[w]);
    }
    // From here only the snapshots can supply the captured attributes, so a worker cannot get the
    // right answer by accident from guest memory.
    ChangeGuestState();
    std::atomic<u32> mismatches = 0;
    std::vector<std::thread> threads;
    for (u32 w = 0; w < Workers; ++w) {
        threads.emplace_back([&, w] {
            const ScopedFetchShaderSnapshot guard(snapshots[w]);
            for (u32 round = 0; round < 200; ++round) {
                const auto data = ParseFetchShader(infos[w]);
                const FetchShaderSnapshot& neighbour = snapshots[(w + 1) % Workers];
                const ScopedFetchShaderSnapshot nested(neighbour);
                // With the neighbour's guard on top, this worker's Info has no snapshot, so the
                // parse must be the live one: a lone return of 4 bytes, no attributes and no base
                // registers.
                const bool own = ParseFetchShader(infos[w]) ==
                                 std::optional<FetchShaderData>{
                                     FetchShaderData{4, {}, -1, -1}};
                const auto neighbour_sharp =
                    neighbour.data->attributes[0].GetSharp(*neighbour.info).base_address;
                // The neighbour's base follows from its index: worker 3 looks at snapshot 0 and
                // expects 0x1000 + 4. Mismatches are only counted here, and the main thread checks
                // the total after joining.
                if (data != snapshots[w].data || !own ||
                    neighbour_sharp != 0x1000 * ((w + 1) % Workers + 1) + 4) {
                    ++mismatches;
                }
            }
            // After the rounds, the worker's own guard must be in force again.
            if (snapshots[w].data->attributes[0].GetSharp(infos[w]).base_address !=
                0x1000 * (w + 1) + 4) {
                ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0u);
}

TEST_F(FetchShaderSnapshotTest, AnAttributeTheSnapshotLacksIsAnInternalFault) {
    FetchShaderSnapshot snapshot;
    snapshot.Capture(info);
    VertexAttribute foreign = snapshot.data->attributes.at(0);
    // Changes one field so that the attribute equals none of the captured ones. Such a lookup
    // means the caller mixed up its data, so it hits an assertion instead of reading guest memory.
    foreign.first_vgpr = 40;
    EXPECT_ASSERTION_STOP(
        {
            const ScopedFetchShaderSnapshot guard(snapshot);
            (void)foreign.GetSharp(info);
        },
        "Unreachable code!\nFetch attribute missing from compiler snapshot");
}

// Fixes the stored layout byte by byte: code_size in 4 little-endian bytes, the two base registers
// in one byte each with -1 as 0xFF, the attribute count in 8 bytes, then 9 bytes per attribute.
// Changing it breaks data stored earlier.
TEST(FetchShaderStorage, RoundTripsThroughItsByteLayout) {
    const FetchShaderData data{
        .code_size = 0x01020304,
        .attributes = {{0, 4, 4, 2, 8, 0, 4, 10, 7}, {1, 8, 2, 104, 3, 1, 0, 0, 0}},
        .vertex_base_sgpr = -1,
        .instance_base_sgpr = 6,
    };
    std::vector<u8> bytes{0xEE}; // appended after what is there
    SerializeFetchShaderData(data, bytes);
    const std::vector<u8> expected{0xEE, 0x04, 0x03, 0x02, 0x01, 0xFF, 0x06, 2, 0, 0, 0, 0,
                                   0,    0,    0,    0,    4,    4,    2,    8, 0, 4, 10, 7,
                                   1,    8,    2,    104,  3,    1,    0,    0, 0};
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(bytes.size(), 1 + 14 + 9 * 2);

    const std::span<const u8> stored = std::span{bytes}.subspan(1);
    std::size_t consumed = 0;
    EXPECT_EQ(DeserializeFetchShaderData(stored, consumed), data);
    EXPECT_EQ(consumed, stored.size());
    // Cuts the data at each shorter length, so truncation inside the header, inside the count and
    // in the middle of an attribute must all be refused.
    for (std::size_t size = 0; size < stored.size(); ++size) {
        EXPECT_FALSE(DeserializeFetchShaderData(stored.first(size), consumed)) << size;
    }
}

TEST(FetchShaderStorage, RefusesACountTheBytesCannotHold) {
    std::vector<u8> bytes(FetchShaderHeaderBytes + 9, 0);
    // Index 13 is the highest byte of the 8-byte count, which starts at index 6. The buffer has
    // room for one attribute, so the count has to be held against the bytes left before any
    // storage is sized from it.
    bytes[13] = 0x20; // 2^61 attributes
    std::size_t consumed = 0;
    EXPECT_FALSE(DeserializeFetchShaderData(bytes, consumed));
}

} // namespace
