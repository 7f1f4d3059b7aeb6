/*
 * Serves FFmpeg's reads and seeks from a position kept here and the game's offset-based read
 * callback. Init opens the file, learns its size and builds the I/O context, which carries a
 * pointer to this object; the object must therefore outlive every use of that context.
 */
#include "core/libraries/avplayer/avplayer_file_streamer.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Libraries::AvPlayer {
namespace file_streamer {
constexpr s32 AvioBufferBytes = 4096;
} // namespace file_streamer

AvPlayerFileStreamer::AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement_)
    : file_replacement{file_replacement_} {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    // The context goes before the file is closed, so nothing can read through it afterwards.
    avio_context.reset();
    if (file_replacement.close != nullptr && open_result >= 0) {
        file_replacement.close(file_replacement.object_ptr);
    }
}

void AvPlayerFileStreamer::AvioContextDeleter::operator()(AVIOContext* context) const {
    // The context owns its buffer (possibly reallocated by FFmpeg), but
    // avio_context_free leaves it to the caller.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

bool AvPlayerFileStreamer::Init(std::string_view path) {
    // A string_view need not end in a null character, which the callback's C string requires.
    const std::string name{path};
    open_result = file_replacement.open(file_replacement.object_ptr, name.c_str());
    if (open_result < 0) {
        return false;
    }
    file_size = file_replacement.size(file_replacement.object_ptr);
    auto* const buffer = static_cast<u8*>(av_malloc(file_streamer::AvioBufferBytes));
    if (buffer == nullptr) {
        // The file stays open on this path; open_result is not negative, so the destructor closes
        // it.
        return false;
    }
    AVIOContext* const context = avio_alloc_context(buffer, file_streamer::AvioBufferBytes, 0,
                                                    this, &ReadPacket, nullptr, &Seek);
    if (context == nullptr) {
        // No context has taken the buffer over yet, so it is freed here.
        av_free(buffer);
        return false;
    }
    avio_context.reset(context);
    return true;
}

void AvPlayerFileStreamer::Reset() {
    position = 0;
}

AVIOContext* AvPlayerFileStreamer::GetAvioContext() {
    return avio_context.get();
}

s32 AvPlayerFileStreamer::ReadPacket(void* opaque, u8* buffer, s32 size) {
    auto* const self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (self->position >= self->file_size) {
        return AVERROR_EOF;
    }
    const u64 left = self->file_size - self->position;
    // A negative size counts as 0. With 4096 bytes asked for at position 10000 of a 12000-byte
    // file, length is 2000.
    const u32 length = static_cast<u32>(std::min<u64>(static_cast<u64>(std::max(size, 0)), left));
    const s32 result = self->file_replacement.read_offset(self->file_replacement.object_ptr,
                                                          buffer, self->position, length);
    // FFmpeg expects an explicit end-of-file code, not a read of zero bytes.
    if (result == 0 && length != 0) {
        return AVERROR_EOF;
    }
    if (result < 0) {
        return result;
    }
    // FFmpeg would take bytes past what it asked for as read.
    if (static_cast<u32>(result) > length) {
        return AVERROR(EIO);
    }
    self->position += static_cast<u64>(result);
    return result;
}

s64 AvPlayerFileStreamer::Seek(void* opaque, s64 offset, s32 whence) {
    auto* const self = static_cast<AvPlayerFileStreamer*>(opaque);
    // A size query is a flag bit, tested before the origins, and leaves the position alone.
    if ((whence & AVSEEK_SIZE) != 0) {
        return static_cast<s64>(self->file_size);
    }
    // Wide enough that no origin plus offset overflows.
    __int128 target = offset;
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        target += self->position;
        break;
    case SEEK_END:
        target += self->file_size;
        break;
    default:
        return -1;
    }
    // Seeking 10 bytes past the end lands on file_size, where the next ReadPacket reports the end
    // of the file.
    target = std::clamp<__int128>(target, 0, self->file_size);
    self->position = static_cast<u64>(target);
    return static_cast<s64>(self->position);
}

} // namespace Libraries::AvPlayer
