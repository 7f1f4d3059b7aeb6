/*
 * Recovers faults of walker loads in the signal handler by editing the saved registers, so that
 * the load appears to have read 0. The handler asks the walker buffer for its used range, decodes
 * the instruction at the saved instruction pointer, clears the destination and steps over the
 * load. Each recovery raises a per-thread counter, but only the first at a given instruction is
 * logged, which a bitmap over the buffer decides. Registration has to come before the first walker
 * runs, since it also creates the decoder the handler uses.
 */
#include "shader_recompiler/ir/passes/srt_walker_fault.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>
#include <Zydis/Zydis.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/logging/log.h"
#include "common/logging/log_formatted.h"
#include "common/signal_context.h"
#include "common/singleton.h"
#include "core/signal_dispatch.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"

namespace Shader::Optimization {
namespace {

constexpr u32 HandlerPriority = 1;
constexpr std::size_t WarningBytes = 128;

// One bit per byte of the walker buffer: set once the instruction starting
// there has logged its warning. Zero pages until touched.
constexpr std::size_t BitsPerWord = 64;
std::array<std::atomic<u64>, WalkerCode::CapacityBytes / BitsPerWord> warned{};

// Initial-exec: the handler's access needs no allocation on any thread.
[[gnu::tls_model("initial-exec")]] thread_local u64 recovered_faults = 0;

// The atomic fetch_or returns the word as it was, so of several threads faulting at one
// instruction just one finds the bit clear. Offset 130 maps to bit 2 of word 2. The offset must
// lie inside the walker buffer, which the handler checks beforehand.
bool FirstFaultAt(std::size_t offset) {
    const u64 bit = u64{1} << (offset % BitsPerWord);
    return (warned[offset / BitsPerWord].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

// Formatted on the stack: the handler must not allocate.
void LogRecoveredLoad(u64 rip, void* fault_address) {
    if (!Common::Log::ShouldLog(spdlog::level::warn)) {
        return;
    }
    std::array<char, WarningBytes> text;
    const auto result =
        fmt::format_to_n(text.data(), text.size(), "Patched SRT walker at {}, fault address {}",
                         reinterpret_cast<const void*>(rip), fault_address);
    // result.size is the length the full text would have had, which can exceed the array when the
    // text was cut, hence the minimum.
    Common::Log::WriteFormatted(Common::Log::Class::Render_Recompiler, spdlog::level::warn, __FILE__,
                       __LINE__, "SrtWalkerSignalHandler",
                       {text.data(), std::min(result.size, text.size())});
}

} // namespace

bool SrtWalkerSignalHandler(void* context, void* fault_address) {
    const std::span<const u8> used = WalkerCode::UsedRange();
    const u64 rip = Common::GetRip(context);
    const auto first = reinterpret_cast<u64>(used.data());
    // The first test keeps the unsigned subtraction from wrapping. An empty range has size 0, so
    // the second test then turns every address away.
    if (rip < first || rip - first >= used.size()) {
        return false;
    }
    const std::size_t offset = rip - first;
    ZydisDecodedInstruction instruction;
    std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
    // Decoding must not read past the used bytes: 5 bytes before the end, the decoder gets 5
    // instead of 15.
    const u64 length = std::min<u64>(WalkerCode::MaxX86InstructionBytes, used.size() - offset);
    const bool decoded = ZYAN_SUCCESS(Common::Singleton<Common::DecoderImpl>::Instance()
                                          ->decodeInstruction(instruction, operands.data(),
                                                              reinterpret_cast<void*>(rip),
                                                              length));
    // Walker code is generated or verified: only its loads can fault.
    ASSERT(decoded && instruction.mnemonic == ZYDIS_MNEMONIC_MOV &&
           operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY);
    switch (operands[0].reg.value) {
    case ZYDIS_REGISTER_RDI:
        Common::SetRdi(context, 0);
        break;
    case ZYDIS_REGISTER_R10D:
        Common::SetR10(context, 0); // as the 32-bit load would have
        break;
    default:
        UNREACHABLE_MSG("Unsupported register for SRT walker patch");
    }
    // Without this the thread would resume at the same load and fault again without end.
    Common::SetRip(context, rip + instruction.length);
    ++recovered_faults;
    if (FirstFaultAt(offset)) {
        LogRecoveredLoad(rip, fault_address);
    }
    return true;
}

void RegisterSrtWalkerSignalHandler() {
    // Created here, not on first use inside the handler.
    Common::Singleton<Common::DecoderImpl>::Instance();
    Common::Log::ShouldLog(spdlog::level::warn);
    // Registered last, so that the handler cannot be called before the decoder exists.
    Core::SignalDispatch::Instance().RegisterAccessViolationHandler(SrtWalkerSignalHandler,
                                                                    HandlerPriority);
}

// The count is not reset here, so the faults of one run are the difference between a read before
// it and a read after it.
u64 RecoveredWalkerFaultsOnThisThread() {
    return recovered_faults;
}

} // namespace Shader::Optimization
