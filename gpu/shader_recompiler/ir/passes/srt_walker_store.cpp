/*
 * Writes walker records to a byte stream and turns them back into runnable walkers. Code that
 * comes in, from a record or through RegisterWalkerCode, passes the verifier before it is appended
 * to the walker buffer. Deserialize works on a local record and assigns it to the object only when
 * the result is Usable, so a refused record leaves the object as it was.
 */
#include "shader_recompiler/ir/passes/srt_walker_store.h"

#include <cstring>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/srt_pass_state.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"
#include "shader_recompiler/ir/passes/srt_walker_verifier.h"

namespace Shader {
namespace {

// Verified code goes through the common append path, so equal walkers are
// kept once; anything else is refused with one line.
void* InstallWalker(std::span<const u8> code, u32 flat_size_dw) {
    const std::optional<Optimization::WalkerFootprint> footprint =
        Optimization::VerifyWalkerCode(code);
    // The walker must stay within the flat buffer its record promises: code touching word 32 has a
    // footprint of 33 words and is refused for a buffer of 32.
    if (!footprint || footprint->flat_words > flat_size_dw) {
        LOG_ERROR(Render_Recompiler,
                  "Stored SRT walker of {} bytes refused: not walker code for a flat buffer "
                  "of {} words",
                  code.size(), flat_size_dw);
        return nullptr;
    }
    return const_cast<u8*>(WalkerCode::Append(code));
}

template <typename T>
void Put(std::vector<u8>& out, T value) {
    const auto* bytes = reinterpret_cast<const u8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T Take(std::span<const u8> bytes, std::size_t at) {
    T value;
    // Copied rather than cast, as a record may start at any alignment. The caller has checked that
    // the bytes are there.
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

} // namespace

void* RegisterWalkerCode(const unsigned char* code, unsigned long size) {
    // No record gives a flat buffer size here, so the largest one is passed; the verifier already
    // refuses words beyond it.
    return InstallWalker({code, size}, Optimization::MaxFlatBufferWords);
}

void PersistentSrtInfo::Serialize(std::vector<u8>& out) const {
    // Deserialize takes these fields from fixed offsets 0, 8, 16 and 20, in host byte order: a
    // change of order or width here must be made there too.
    Put(out, reinterpret_cast<u64>(walker));
    Put(out, walker_size);
    Put(out, flat_size_dw);
    Put(out, reserved);
    if (walker_size != 0) {
        const auto* code = static_cast<const u8*>(walker);
        out.insert(out.end(), code, code + walker_size);
    }
}

PersistentSrtInfo::Stored PersistentSrtInfo::Deserialize(std::span<const u8> bytes,
                                                         std::size_t& consumed) {
    if (bytes.size() < StoredBytes) {
        return Stored::Corrupt;
    }
    PersistentSrtInfo read;
    read.walker = reinterpret_cast<void*>(Take<u64>(bytes, 0));
    read.walker_size = Take<u64>(bytes, 8);
    read.flat_size_dw = Take<u32>(bytes, 16);
    read.reserved = Take<u32>(bytes, 20);
    // Compared by subtraction, which cannot wrap after the check above, whereas adding to a huge
    // stored size could.
    if (read.walker_size > bytes.size() - StoredBytes) {
        return Stored::Corrupt;
    }
    // Set before the remaining checks, so that the caller can step over an Unusable record. A
    // Corrupt one leaves it untouched.
    consumed = StoredBytes + read.walker_size;
    if (read.flat_size_dw < Optimization::FirstWalkerSlot ||
        read.flat_size_dw > Optimization::MaxFlatBufferWords) {
        LOG_ERROR(Render_Recompiler, "Stored SRT walker record with a flat buffer of {} words",
                  read.flat_size_dw);
        return Stored::Unusable;
    }
    if (read.walker_size == 0) {
        // An address from another process is never run.
        if (read.walker != nullptr) {
            LOG_ERROR(Render_Recompiler, "Stored SRT walker record with an address but no code");
            return Stored::Unusable;
        }
        *this = read;
        return Stored::Usable;
    }
    // The stored address is replaced by the one the code has in this process.
    read.walker = InstallWalker(bytes.subspan(StoredBytes, read.walker_size), read.flat_size_dw);
    if (read.walker == nullptr) {
        return Stored::Unusable;
    }
    *this = read;
    return Stored::Usable;
}

} // namespace Shader
