// Lets FFmpeg read a movie through the game's own file callbacks instead of
// the host file system. The streamer has no lock: the callbacks it calls are
// serialised by the player handle's file mutex.
#pragma once

#include <memory>
#include <string_view>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer_types.h"

struct AVIOContext;

namespace Libraries::AvPlayer {

class IDataStreamer {
public:
    virtual ~IDataStreamer() = default;
    // True when the file is open and the I/O context exists.
    virtual bool Init(std::string_view path) = 0;
    // The next read starts at the beginning of the file.
    virtual void Reset() = 0;
    // The context the demuxer reads through; null before a successful Init.
    virtual AVIOContext* GetAvioContext() = 0;
};

class AvPlayerFileStreamer : public IDataStreamer {
public:
    explicit AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement);
    // Closes the file only when it was opened.
    ~AvPlayerFileStreamer() override;
    AvPlayerFileStreamer(const AvPlayerFileStreamer&) = delete;
    AvPlayerFileStreamer& operator=(const AvPlayerFileStreamer&) = delete;

    bool Init(std::string_view path) override;
    void Reset() override;
    AVIOContext* GetAvioContext() override;

    // The I/O context's read function: the bytes read, or a negative FFmpeg
    // error (AVERROR_EOF at the end of the file).
    static s32 ReadPacket(void* opaque, u8* buffer, s32 size);
    // The I/O context's seek function: the new position clamped to the file,
    // the file size for a size query, -1 for an unknown origin.
    static s64 Seek(void* opaque, s64 offset, s32 whence);

private:
    struct AvioContextDeleter {
        void operator()(AVIOContext* context) const;
    };

    AvPlayerFileReplacement file_replacement;
    s32 open_result = -1;
    u64 position = 0;
    u64 file_size = 0;
    std::unique_ptr<AVIOContext, AvioContextDeleter> avio_context;
};

} // namespace Libraries::AvPlayer
