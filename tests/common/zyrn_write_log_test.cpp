/*
 * Tests a log of memory writes that is printed next to the registers when a fault is reported.
 * Each child test records writes, builds a register context by hand, captures the dump from stderr
 * and searches its lines by label. The logging mode comes from the environment, so a parent test
 * at the end starts the children in separate processes with the mode each one needs. The expected
 * addresses come from stack arrays or mappings of the test itself, with one fixed address kept far
 * away from them.
 */
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/zyrn_write_log.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using ZyrnWriteLog::Source;

// An address far from every register of the synthetic contexts below.
constexpr u64 FarAddress = 0x1000'0000'0000;

std::vector<std::string> LinesWith(const std::string& text, const std::string& label) {
    std::vector<std::string> lines;
    std::istringstream stream{text};
    for (std::string line; std::getline(stream, line);) {
        // rfind with position 0 tests for a prefix, so a label found later in a line does not
        // count. The label "[" picks out the memory words.
        if (line.rfind("Write log: " + label, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The capture has to exist before the dump is written and is read while it is still active.
std::string Dump(const ucontext_t& context) {
    ZyrnTest::StderrCapture capture;
    zyrngpu_dump_guest_writes(&context);
    return capture.Text();
}

std::string Hex(u64 value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

TEST(WriteLogChild, Off) {
    ZYRN_CHILD_ONLY();
    const u64 value = 7;
    ZyrnWriteLog::Note(FarAddress, &value, 8, Source::Fence);
    ZyrnWriteLog::NoteIntent(FarAddress, &value, 8, Source::EopDecoded);
    EXPECT_EQ(ZyrnWriteLog::Mode(), 0);
    EXPECT_FALSE(ZyrnWriteLog::Enabled());
    // When logging is off the dump prints nothing, not even the registers.
    EXPECT_EQ(Dump(ucontext_t{}), "");
}

// Mode 1 records notes only, mode 2 intents only.
TEST(WriteLogChild, NotesOrIntents) {
    ZYRN_CHILD_ONLY();
    const int mode = ZyrnWriteLog::Mode();
    const u64 fence = 0x1234;
    ZyrnWriteLog::Note(FarAddress, &fence, 8, Source::Fence);
    ZyrnWriteLog::NoteIntent(FarAddress + 8, &fence, 8, Source::EopDecoded);
    ucontext_t context{};
    // RBX points at the note's address, and the intent lies 8 bytes further, so either would be
    // listed as near. The single line found therefore tells which of the two was recorded.
    context.uc_mcontext.gregs[REG_RBX] = static_cast<greg_t>(FarAddress);
    const std::string dump = Dump(context);
    EXPECT_NE(dump.find("Write log: 1 writes logged\n"), std::string::npos) << dump;
    const auto near = LinesWith(dump, "near");
    ASSERT_EQ(near.size(), 1u) << dump;
    const std::string expected = mode == 1 ? "near fence " + Hex(FarAddress) + " +8 first 0x1234"
                                           : "near EOP (decoded) " + Hex(FarAddress + 8) +
                                                 " +8 first 0x1234";
    EXPECT_NE(near[0].find(expected), std::string::npos) << near[0];
    // Enabled answers for notes alone: it is false in mode 2 although intents are being recorded.
    EXPECT_EQ(ZyrnWriteLog::Enabled(), mode == 1);
}

TEST(WriteLogChild, DumpShowsRegistersMemoryAndMatches) {
    ZYRN_CHILD_ONLY();
    alignas(16) std::array<u64, 64> guest{};
    // Each word holds 0x1000 plus its index, so a printed value tells which word was read.
    for (std::size_t i = 0; i < guest.size(); ++i) {
        guest[i] = 0x1000 + i;
    }
    // Pointing at the middle of the array keeps the whole dumped block, from 48 bytes below RAX to
    // 96 above, inside it.
    const u64 rax = reinterpret_cast<u64>(&guest[16]);
    // A 4-byte write of 0x53 into the block: "in block" and "value 0x53", no pattern.
    const u32 small = 0x53;
    ZyrnWriteLog::Record(rax + 4, &small, 4, Source::WriteData);
    // A 16-byte write at an address ending in 4 holding the pattern in its aligned word.
    const std::array<u8, 16> wide{1, 2, 3, 4, 0, 0, 0, 0, 0x53, 0, 0, 0, 9, 9, 9, 9};
    // The write starts at offset 4, so its bytes 4 to 11 fill the aligned word at FarAddress + 8.
    // They are four zeros, then 0x53 and three zeros, which reads as 0x5300000000 in little-endian
    // order.
    ZyrnWriteLog::Record(FarAddress + 4, wide.data(), wide.size(), Source::Backing);
    // Writes beside the block but within 4 KiB of RAX are only near.
    ZyrnWriteLog::Record(rax + 200, &small, 1, static_cast<Source>(9));

    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
    context.uc_mcontext.gregs[REG_R15] = 0x15;
    const std::string dump = Dump(context);

    // Finding the text at position 0 also fixes the order of the registers and that they come
    // before everything else.
    EXPECT_EQ(dump.rfind("Write log: rax=" + Hex(rax) +
                             "\nWrite log: rbx=0\nWrite log: rcx=0\nWrite log: rdx=0\n"
                             "Write log: rsi=0\nWrite log: rdi=0\nWrite log: r14=0\n"
                             "Write log: r15=0x15\n",
                         0),
              0u)
        << dump;
    const auto words = LinesWith(dump, "[");
    ASSERT_EQ(words.size(), 18u);
    // Eighteen words of 8 bytes: the first is 6 words below index 16, so index 10 (0x100a), and
    // the last is 11 above, so index 27 (0x101b).
    EXPECT_EQ(words.front(), "Write log: [" + Hex(rax - 48) + "] = 0x100a");
    EXPECT_EQ(words.back(), "Write log: [" + Hex(rax + 88) + "] = 0x101b");

    const auto patterns = LinesWith(dump, "pattern");
    ASSERT_EQ(patterns.size(), 1u);
    // The pattern line gives the address of the matching aligned word, not the start of the write,
    // but the size of the whole write.
    EXPECT_NE(patterns[0].find("pattern backing " + Hex(FarAddress + 8) +
                               " +16 first 0x5300000000 tid "),
              std::string::npos)
        << patterns[0];
    EXPECT_NE(patterns[0].find(" s before the fault"), std::string::npos);

    const auto in_block = LinesWith(dump, "in block");
    ASSERT_EQ(in_block.size(), 1u) << dump;
    EXPECT_NE(in_block[0].find("in block WriteData " + Hex(rax + 4) + " +4 first 0x53 tid "),
              std::string::npos);
    const auto value = LinesWith(dump, "value 0x53");
    ASSERT_EQ(value.size(), 2u) << dump; // the newest first
    EXPECT_NE(value[0].find("value 0x53 ? " + Hex(rax + 200) + " +1 first 0x53"),
              std::string::npos);
    EXPECT_NE(value[1].find(Hex(rax + 4)), std::string::npos);
    // Both writes around RAX are near it, including the one already listed in the block; the far
    // one is not.
    EXPECT_EQ(LinesWith(dump, "near").size(), 2u);
    EXPECT_NE(dump.find("Write log: 3 writes logged\n"), std::string::npos);
}

TEST(WriteLogChild, UnreadableMemoryIsMarked) {
    ZYRN_CHILD_ONLY();
    const auto page = static_cast<std::size_t>(::getpagesize());
    auto* pages = static_cast<u8*>(
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ::mprotect(pages + page, page, PROT_NONE);
    ucontext_t context{};
    // RAX sits exactly on the border, so the six words below it are readable and those from RAX on
    // are not.
    const u64 rax = reinterpret_cast<u64>(pages + page);
    context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
    const auto words = LinesWith(Dump(context), "[");
    ASSERT_EQ(words.size(), 18u);
    EXPECT_EQ(words[5], "Write log: [" + Hex(rax - 8) + "] = 0");
    EXPECT_EQ(words[6], "Write log: [" + Hex(rax) + "] = unreadable");
    ::munmap(pages, 2 * page);

    // Near the bottom or the top of the address space the block is skipped.
    context.uc_mcontext.gregs[REG_RAX] = 40;
    // With RAX at 40, the block would start 48 bytes lower and wrap below zero.
    EXPECT_TRUE(LinesWith(Dump(context), "[").empty());
    context.uc_mcontext.gregs[REG_RAX] = -16;
    // As an unsigned address, -16 is 16 bytes from the top, so the block's 96 bytes above RAX
    // would wrap around.
    EXPECT_TRUE(LinesWith(Dump(context), "[").empty());
}

TEST(WriteLogChild, RingsKeepTheNewest) {
    ZYRN_CHILD_ONLY();
    alignas(8) std::array<u64, 32> guest{};
    const u64 rax = reinterpret_cast<u64>(&guest[8]);
    const u64 value = 1;
    for (int i = 0; i < 5; ++i) {
        // These five are the oldest entries and the only ones inside RAX's block, so their absence
        // later shows that they were overwritten.
        ZyrnWriteLog::Record(rax, &value, 8, Source::Fence);
    }
    // Uses an address far from RAX and a value without the pattern, so this flood can push out
    // older entries but adds no block or pattern lines.
    for (u64 i = 0; i < (1u << 20); ++i) {
        ZyrnWriteLog::Record(FarAddress, &value, 8, Source::Fence);
    }
    const u64 pattern = 0x0000005300000000;
    for (u64 i = 0; i < 300; ++i) {
        ZyrnWriteLog::Record(FarAddress + 8 * i, &pattern, 8, Source::WriteData);
    }
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
    const std::string dump = Dump(context);
    // The total counts overwritten entries too: 5 + 1,048,576 + 300 = 1,048,881.
    EXPECT_NE(dump.find("Write log: 1048881 writes logged\n"), std::string::npos);
    EXPECT_TRUE(LinesWith(dump, "in block").empty()); // the five oldest are gone
    const auto patterns = LinesWith(dump, "pattern");
    ASSERT_EQ(patterns.size(), 256u);
    // Pattern writes have a history of 256. Of the 300 made here the first 44 are gone, so the
    // list starts at index 44 and runs from oldest to newest.
    EXPECT_NE(patterns.front().find(Hex(FarAddress + 8 * 44) + " +8"), std::string::npos);
    EXPECT_NE(patterns.back().find(Hex(FarAddress + 8 * 299) + " +8"), std::string::npos);
    // All 300 pattern writes hold 0x53 in their upper half, but the list for that value stops at
    // 40 lines.
    EXPECT_EQ(LinesWith(dump, "value 0x53").size(), 40u);
}

TEST(WriteLog, ModesInChildren) {
    struct Case {
        const char* test;
        std::optional<std::string> mode;
    };
    // An unset variable, "0" and text that is no number must all leave the log off. The child
    // shared by modes 1 and 2 picks its expectation from the mode it finds.
    const Case cases[] = {
        {"WriteLogChild.Off", std::nullopt},
        {"WriteLogChild.Off", "0"},
        {"WriteLogChild.Off", "not a number"},
        {"WriteLogChild.NotesOrIntents", "1"},
        {"WriteLogChild.NotesOrIntents", "2"},
        {"WriteLogChild.DumpShowsRegistersMemoryAndMatches", "3"},
        {"WriteLogChild.UnreadableMemoryIsMarked", "1"},
        {"WriteLogChild.RingsKeepTheNewest", "1"},
    };
    for (const Case& c : cases) {
        const auto result = ZyrnTest::RunTestInChild(c.test, {{"ZYRN_WRITE_LOG", c.mode}});
        EXPECT_EQ(result.exit_code, 0) << c.test << " " << c.mode.value_or("unset") << "\n"
                                       << result.output;
    }
}

} // namespace
