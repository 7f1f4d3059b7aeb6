// What crosses the boundary between the game and the AV player: the result
// codes, the records the game passes in and gets back (laid out as the
// console's calling interface, little-endian, 8-byte pointers), the
// enumerations, and the interface through which a source reports to its
// player's state.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"

namespace Libraries::AvPlayer {

namespace AvPlayerError {
// A null handle, record or out pointer, a missing memory callback, a URI type
// other than 0, a null file name.
constexpr s32 InvalidArgument = static_cast<s32>(0x806A0001);
// No source, an invalid state, or the source refused.
constexpr s32 OperationFailed = static_cast<s32>(0x806A0002);
// An HTTP live streaming source; also the warning sent when a source cannot
// be prepared.
constexpr s32 NotSupported = static_cast<s32>(0x806A0004);
} // namespace AvPlayerError

// The warning a source reports each time it loops back to the start.
constexpr u32 LoopingWarning = 0x806A00A1;

// The game's callbacks, called directly with the object pointer that
// precedes them in their record as the first argument.
using AvPlayerAllocate = void* (*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocate = void (*)(void* object, void* memory);
using AvPlayerAllocateTexture = void* (*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocateTexture = void (*)(void* object, void* memory);
// Negative on failure.
using AvPlayerOpenFile = s32 (*)(void* object, const char* file_name);
using AvPlayerCloseFile = s32 (*)(void* object);
// The number of bytes read.
using AvPlayerReadOffsetFile = s32 (*)(void* object, u8* buffer, u64 position, u32 length);
// The file's size in bytes.
using AvPlayerSizeFile = u64 (*)(void* object);
using AvPlayerEventCallback = void (*)(void* object, s32 event_id, s32 source_id, void* event_data);

// All four are mandatory.
struct AvPlayerMemAllocator {
    void* object_ptr;
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocateTexture allocate_texture;
    AvPlayerDeallocateTexture deallocate_texture;
};
static_assert(sizeof(AvPlayerMemAllocator) == 40);

// Used only when all four callbacks are present.
struct AvPlayerFileReplacement {
    void* object_ptr;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};
static_assert(sizeof(AvPlayerFileReplacement) == 40);

// The callback may be null.
struct AvPlayerEventReplacement {
    void* object_ptr;
    AvPlayerEventCallback event_callback;
};
static_assert(sizeof(AvPlayerEventReplacement) == 16);

// Passed to sceAvPlayerInit.
struct AvPlayerInitData {
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    u32 unread0; // never read; 0 when built from the extended record
    u32 unread1; // never read; 0 when built from the extended record
    s32 output_video_buffer_count;
    bool auto_start;
    u8 unread2[3];
    // Points at a language code of which 4 bytes are read; may be null.
    const char* default_language;
};
static_assert(sizeof(AvPlayerInitData) == 120);
static_assert(offsetof(AvPlayerInitData, file_replacement) == 40);
static_assert(offsetof(AvPlayerInitData, event_replacement) == 80);
static_assert(offsetof(AvPlayerInitData, unread0) == 96);
static_assert(offsetof(AvPlayerInitData, unread1) == 100);
static_assert(offsetof(AvPlayerInitData, output_video_buffer_count) == 104);
static_assert(offsetof(AvPlayerInitData, auto_start) == 108);
static_assert(offsetof(AvPlayerInitData, default_language) == 112);

// Passed to sceAvPlayerInitEx; only the named fields are read.
struct AvPlayerInitDataEx {
    u64 unread0;
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    const char* default_language;
    u8 unread1[52];
    s32 output_video_buffer_count;
    bool auto_start;
};
static_assert(offsetof(AvPlayerInitDataEx, memory_replacement) == 8);
static_assert(offsetof(AvPlayerInitDataEx, file_replacement) == 48);
static_assert(offsetof(AvPlayerInitDataEx, event_replacement) == 88);
static_assert(offsetof(AvPlayerInitDataEx, default_language) == 104);
static_assert(offsetof(AvPlayerInitDataEx, unread1) == 112);
static_assert(offsetof(AvPlayerInitDataEx, output_video_buffer_count) == 164);
static_assert(offsetof(AvPlayerInitDataEx, auto_start) == 168);

enum class AvPlayerSourceType : u32 {
    Unknown = 0, // detected from the name
    FileMp4 = 1,
    Hls = 8,
};

enum class AvPlayerUriType : u32 {
    Source = 0, // the only one accepted
};

// Passed to sceAvPlayerAddSourceEx; only the named fields are read.
struct AvPlayerSourceDetails {
    const char* uri_name;
    u32 uri_length; // bytes
    u8 unread0[68];
    AvPlayerSourceType source_type;
};
static_assert(offsetof(AvPlayerSourceDetails, uri_length) == 8);
static_assert(offsetof(AvPlayerSourceDetails, unread0) == 12);
static_assert(offsetof(AvPlayerSourceDetails, source_type) == 80);

// Kept as given; no field of it is interpreted.
struct AvPlayerPostInitData {
    std::array<u8, 132> bytes;
};
static_assert(sizeof(AvPlayerPostInitData) == 132);

// Up to three characters followed by NUL bytes.
using AvPlayerLanguageCode = std::array<char, 4>;

struct AvPlayerVideoStreamDetails {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    AvPlayerLanguageCode language_code;
};
static_assert(sizeof(AvPlayerVideoStreamDetails) == 16);

struct AvPlayerAudioStreamDetails {
    u16 channel_count;
    u8 reserved0[2];
    u32 sample_rate; // Hz
    u32 reserved1;
    AvPlayerLanguageCode language_code;
};
static_assert(sizeof(AvPlayerAudioStreamDetails) == 16);
static_assert(offsetof(AvPlayerAudioStreamDetails, sample_rate) == 4);
static_assert(offsetof(AvPlayerAudioStreamDetails, language_code) == 12);

// A layout games may rely on; this player never fills it.
struct AvPlayerTimedTextStreamDetails {
    AvPlayerLanguageCode language_code;
    u16 text_size;
    u16 font_size;
    u8 reserved0[8];
};
static_assert(sizeof(AvPlayerTimedTextStreamDetails) == 16);

union AvPlayerStreamDetails {
    AvPlayerVideoStreamDetails video;
    AvPlayerAudioStreamDetails audio;
    AvPlayerTimedTextStreamDetails subs;
};
static_assert(sizeof(AvPlayerStreamDetails) == 16);

enum class AvPlayerStreamType : u32 {
    Video = 0,
    Audio = 1,
    TimedText = 2,
    Unknown = 3,
};

// Written by sceAvPlayerGetStreamInfo.
struct AvPlayerStreamInfo {
    AvPlayerStreamType type;
    u32 reserved0;
    AvPlayerStreamDetails details;
    u64 duration; // milliseconds
    u64 reserved1;
};
static_assert(sizeof(AvPlayerStreamInfo) == 40);
static_assert(offsetof(AvPlayerStreamInfo, details) == 8);
static_assert(offsetof(AvPlayerStreamInfo, duration) == 24);
static_assert(offsetof(AvPlayerStreamInfo, reserved1) == 32);

struct AvPlayerVideoFrameDetails {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u32 reserved0;
};
static_assert(sizeof(AvPlayerVideoFrameDetails) == 16);

struct AvPlayerAudioFrameDetails {
    u16 channel_count;
    u8 reserved0[2];
    u32 sample_rate; // Hz
    u32 size;        // bytes of sample data
    u32 reserved1;
};
static_assert(sizeof(AvPlayerAudioFrameDetails) == 16);
static_assert(offsetof(AvPlayerAudioFrameDetails, sample_rate) == 4);
static_assert(offsetof(AvPlayerAudioFrameDetails, size) == 8);

union AvPlayerFrameDetails {
    AvPlayerVideoFrameDetails video;
    AvPlayerAudioFrameDetails audio;
};
static_assert(sizeof(AvPlayerFrameDetails) == 16);

// Written by sceAvPlayerGetVideoData and sceAvPlayerGetAudioData.
struct AvPlayerFrameInfo {
    void* data; // in memory from the game's allocator
    u64 reserved0;
    u64 timestamp; // presentation time, milliseconds
    AvPlayerFrameDetails details;
};
static_assert(sizeof(AvPlayerFrameInfo) == 40);
static_assert(offsetof(AvPlayerFrameInfo, timestamp) == 16);
static_assert(offsetof(AvPlayerFrameInfo, details) == 24);

// Written by sceAvPlayerGetVideoDataEx: an NV12 picture.
struct AvPlayerFrameInfoEx {
    void* data;
    u64 reserved0;
    u64 timestamp; // presentation time, milliseconds
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u32 reserved1[2];
    u32 crop_left_offset;
    u32 crop_right_offset;
    u32 crop_top_offset;
    u32 crop_bottom_offset;
    u32 pitch; // bytes per luma row
    u8 luma_bit_depth;
    u8 chroma_bit_depth;
    u8 reserved2[38];
};
static_assert(sizeof(AvPlayerFrameInfoEx) == 104);
static_assert(offsetof(AvPlayerFrameInfoEx, timestamp) == 16);
static_assert(offsetof(AvPlayerFrameInfoEx, width) == 24);
static_assert(offsetof(AvPlayerFrameInfoEx, height) == 28);
static_assert(offsetof(AvPlayerFrameInfoEx, aspect_ratio) == 32);
static_assert(offsetof(AvPlayerFrameInfoEx, reserved1) == 36);
static_assert(offsetof(AvPlayerFrameInfoEx, crop_left_offset) == 44);
static_assert(offsetof(AvPlayerFrameInfoEx, crop_right_offset) == 48);
static_assert(offsetof(AvPlayerFrameInfoEx, crop_top_offset) == 52);
static_assert(offsetof(AvPlayerFrameInfoEx, crop_bottom_offset) == 56);
static_assert(offsetof(AvPlayerFrameInfoEx, pitch) == 60);
static_assert(offsetof(AvPlayerFrameInfoEx, luma_bit_depth) == 64);
static_assert(offsetof(AvPlayerFrameInfoEx, chroma_bit_depth) == 65);
static_assert(offsetof(AvPlayerFrameInfoEx, reserved2) == 66);

// The event ids given to the game's event callback.
enum class AvPlayerEvents : s32 {
    StateStop = 1,
    StateReady = 2,
    StatePlay = 3,
    StatePause = 4,
    StateBuffering = 5,
    TimedTextDelivery = 16,
    WarningId = 32, // the event data points to the 32-bit warning code
    Encryption = 48,
    DrmError = 64,
};

// Any value but Default hands out each decoded picture as soon as it is
// asked for.
enum class AvPlayerAvSyncMode : u32 {
    // Video is handed out once the playback clock has reached its time.
    Default = 0,
};

// How a source reports to the player state that owns it. The source holds a
// reference for its whole life.
class AvPlayerStateCallback {
public:
    virtual ~AvPlayerStateCallback() = default;

    // The current sync mode; asked at each video hand-out.
    virtual AvPlayerAvSyncMode GetSyncMode() = 0;
    // A warning code (LoopingWarning at each loop); from the demuxer thread.
    virtual void OnWarning(u32 code) = 0;
    // A read, decode or conversion failure ended one of the source's threads.
    virtual void OnError() = 0;
    // The demuxer finished: end of the file, or the source was stopped.
    virtual void OnEOF() = 0;
};

} // namespace Libraries::AvPlayer

template <>
struct Common::EnumNameTable<Libraries::AvPlayer::AvPlayerEvents> {
    using E = Libraries::AvPlayer::AvPlayerEvents;
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::StateStop, "StateStop"},
        {E::StateReady, "StateReady"},
        {E::StatePlay, "StatePlay"},
        {E::StatePause, "StatePause"},
        {E::StateBuffering, "StateBuffering"},
        {E::TimedTextDelivery, "TimedTextDelivery"},
        {E::WarningId, "WarningId"},
        {E::Encryption, "Encryption"},
        {E::DrmError, "DrmError"},
    };
};
