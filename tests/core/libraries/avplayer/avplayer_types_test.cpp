// The AV player's records as the game lays them out and reads them: values
// placed at the console's byte offsets come through the fields, and fields
// the player writes land at those offsets with their widths.
#include <array>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "common/enum_names.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace {

using namespace Libraries::AvPlayer;

// Callers name T outright, since it sets how many bytes are written; a plain literal would be
// taken as an int. The bound is checked before the copy, so a value that does not fit fails the
// test and writes nothing. memcpy works at any offset, aligned or not.
template <typename T, std::size_t N>
void Put(std::array<u8, N>& bytes, std::size_t offset, T value) {
    ASSERT_LE(offset + sizeof(T), N);
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// T cannot be deduced and must be named: it is the width the game would read at that offset. The
// caller keeps offset + sizeof(T) within the array.
template <typename T, std::size_t N>
T Get(const std::array<u8, N>& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Copies the record as it lies in memory, padding included. The tests start their records with {}
// so that bytes no field covers can be expected to be zero.
template <typename Record>
std::array<u8, sizeof(Record)> BytesOf(const Record& record) {
    std::array<u8, sizeof(Record)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

TEST(AvPlayerRecords, InitDataFieldsAtTheGamesOffsets) {
    std::array<u8, 120> image{};
    // Each pointer gets a value that names its slot, so a field in the wrong place shows whose
    // value it read: 0x1005 is slot 5, at byte 40. The addresses are made up and may only be
    // compared, not followed or called.
    for (u64 slot = 0; slot < 12; ++slot) {
        Put<u64>(image, slot * 8, 0x1000 + slot); // the twelve pointers of bytes 0..96
    }
    // The two words before the buffer count hold patterns unlike any expected value, so a count
    // read from too low an offset cannot come out as 40.
    Put<u32>(image, 96, 0xAAAAAAAA);
    Put<u32>(image, 100, 0xBBBBBBBB);
    Put<s32>(image, 104, 40);
    Put<u8>(image, 108, 1);
    Put<u64>(image, 112, 0x2000);
    AvPlayerInitData data;
    // The image has the fixed size of 120 bytes, so a record that grows or shrinks stops the build
    // here, before the copy could run past either of them.
    static_assert(sizeof(data) == sizeof(image));
    std::memcpy(&data, image.data(), sizeof(image));

    const auto address = [](const auto* pointer) { return reinterpret_cast<uptr>(pointer); };
    // Function pointers need a lambda of their own: the one above takes a pointer to const, and a
    // function type cannot be const.
    const auto function = [](auto pointer) { return reinterpret_cast<uptr>(pointer); };
    EXPECT_EQ(address(data.memory_replacement.object_ptr), 0x1000u);
    EXPECT_EQ(function(data.memory_replacement.allocate), 0x1001u);
    EXPECT_EQ(function(data.memory_replacement.deallocate), 0x1002u);
    EXPECT_EQ(function(data.memory_replacement.allocate_texture), 0x1003u);
    EXPECT_EQ(function(data.memory_replacement.deallocate_texture), 0x1004u);
    EXPECT_EQ(address(data.file_replacement.object_ptr), 0x1005u);
    EXPECT_EQ(function(data.file_replacement.open), 0x1006u);
    EXPECT_EQ(function(data.file_replacement.close), 0x1007u);
    EXPECT_EQ(function(data.file_replacement.read_offset), 0x1008u);
    EXPECT_EQ(function(data.file_replacement.size), 0x1009u);
    EXPECT_EQ(address(data.event_replacement.object_ptr), 0x100Au);
    EXPECT_EQ(function(data.event_replacement.event_callback), 0x100Bu);
    EXPECT_EQ(data.output_video_buffer_count, 40);
    EXPECT_TRUE(data.auto_start);
    EXPECT_EQ(address(data.default_language), 0x2000u);
}

// The extended record is no plain extension of the other one: its objects sit 8 bytes further on,
// at 8, 48 and 88 instead of 0, 40 and 80, and the default language comes before the buffer count,
// not after it. The images take their size from the records, so offsets are checked here but total
// sizes are not.
TEST(AvPlayerRecords, ExtendedRecordsFieldsAtTheGamesOffsets) {
    std::array<u8, sizeof(AvPlayerInitDataEx)> image{};
    Put<u64>(image, 8, 0x3000);   // memory object
    Put<u64>(image, 48, 0x3001);  // file object
    Put<u64>(image, 88, 0x3002);  // event object
    Put<u64>(image, 104, 0x3003); // default language
    Put<s32>(image, 164, 7);
    Put<u8>(image, 168, 1);
    AvPlayerInitDataEx ex;
    std::memcpy(&ex, image.data(), sizeof(image));
    EXPECT_EQ(reinterpret_cast<uptr>(ex.memory_replacement.object_ptr), 0x3000u);
    EXPECT_EQ(reinterpret_cast<uptr>(ex.file_replacement.object_ptr), 0x3001u);
    EXPECT_EQ(reinterpret_cast<uptr>(ex.event_replacement.object_ptr), 0x3002u);
    EXPECT_EQ(reinterpret_cast<uptr>(ex.default_language), 0x3003u);
    EXPECT_EQ(ex.output_video_buffer_count, 7);
    EXPECT_TRUE(ex.auto_start);

    std::array<u8, sizeof(AvPlayerSourceDetails)> details_image{};
    Put<u64>(details_image, 0, 0x4000);
    Put<u32>(details_image, 8, 9);
    // Between the length at byte 8 and the type at byte 80 the image stays zero, so a type read
    // from in between would be 0 and not 8.
    Put<u32>(details_image, 80, 8);
    AvPlayerSourceDetails details;
    std::memcpy(&details, details_image.data(), sizeof(details_image));
    EXPECT_EQ(reinterpret_cast<uptr>(details.uri_name), 0x4000u);
    EXPECT_EQ(details.uri_length, 9u);
    EXPECT_EQ(details.source_type, AvPlayerSourceType::Hls);
}

TEST(AvPlayerRecords, StreamInfoAsTheGameReadsIt) {
    AvPlayerStreamInfo video{};
    video.type = AvPlayerStreamType::Video;
    video.details.video = {1920, 1088, 1.7777778f, {'e', 'n', 'g', 0}};
    // Eight different bytes, so that a duration stored too narrow or at a shifted offset cannot
    // read back the same.
    video.duration = 0x0102030405060708;
    const auto bytes = BytesOf(video);
    EXPECT_EQ(Get<u32>(bytes, 0), 0u);
    EXPECT_EQ(Get<u32>(bytes, 8), 1920u);
    EXPECT_EQ(Get<u32>(bytes, 12), 1088u);
    EXPECT_EQ(Get<f32>(bytes, 16), 1.7777778f);
    // The length of 4 is given on both sides so that the closing zero is compared too; without it
    // the text would end at "eng".
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data() + 20), 4),
              std::string_view("eng\0", 4));
    EXPECT_EQ(Get<u64>(bytes, 24), 0x0102030405060708u);
    EXPECT_EQ(Get<u64>(bytes, 32), 0u);

    AvPlayerStreamInfo audio{};
    audio.type = AvPlayerStreamType::Audio;
    // The largest 16-bit value fills bytes 8 and 9, and the two bytes after it must stay zero. The
    // language code then lies at byte 20, the same place as in a video record.
    audio.details.audio.channel_count = 0xFFFF;
    audio.details.audio.sample_rate = 48000;
    audio.details.audio.language_code = {'g', 'e', 'r', 0};
    const auto audio_bytes = BytesOf(audio);
    EXPECT_EQ(Get<u32>(audio_bytes, 0), 1u);
    EXPECT_EQ(Get<u16>(audio_bytes, 8), 0xFFFFu);
    EXPECT_EQ(Get<u16>(audio_bytes, 10), 0u);
    EXPECT_EQ(Get<u32>(audio_bytes, 12), 48000u);
    EXPECT_EQ(Get<u32>(audio_bytes, 16), 0u);
    EXPECT_EQ(audio_bytes[20], 'g');

    AvPlayerStreamInfo text{};
    // In a text stream the language comes first, at byte 8, ahead of the two 16-bit sizes, unlike
    // video and audio, which hold it at byte 20.
    text.details.subs = {{'f', 'r', 'a', 0}, 0x1111, 0x2222, {}};
    const auto text_bytes = BytesOf(text);
    EXPECT_EQ(text_bytes[8], 'f');
    EXPECT_EQ(Get<u16>(text_bytes, 12), 0x1111u);
    EXPECT_EQ(Get<u16>(text_bytes, 14), 0x2222u);
}

TEST(AvPlayerRecords, FrameInfoAsTheGameReadsIt) {
    AvPlayerFrameInfo audio{};
    audio.data = reinterpret_cast<void*>(0x5000);
    audio.timestamp = 1234;
    // The 16-bit channel count at byte 24 is followed by two unused bytes, which puts the sample
    // rate at 28 and the size at 32. The details begin at 24 because the timestamp takes bytes 16
    // to 23.
    audio.details.audio = {2, {}, 48000, 4096, 0};
    const auto bytes = BytesOf(audio);
    EXPECT_EQ(Get<u64>(bytes, 0), 0x5000u);
    EXPECT_EQ(Get<u64>(bytes, 8), 0u);
    EXPECT_EQ(Get<u64>(bytes, 16), 1234u);
    EXPECT_EQ(Get<u16>(bytes, 24), 2u);
    EXPECT_EQ(Get<u32>(bytes, 28), 48000u);
    EXPECT_EQ(Get<u32>(bytes, 32), 4096u);

    AvPlayerFrameInfo video{};
    video.details.video = {720, 480, 1.5f, 0};
    const auto video_bytes = BytesOf(video);
    EXPECT_EQ(Get<u32>(video_bytes, 24), 720u);
    EXPECT_EQ(Get<u32>(video_bytes, 28), 480u);
    EXPECT_EQ(Get<f32>(video_bytes, 32), 1.5f);

    AvPlayerFrameInfoEx ex{};
    ex.data = reinterpret_cast<void*>(0x6000);
    ex.timestamp = 33;
    ex.width = 1920;
    ex.height = 1088;
    ex.aspect_ratio = 1.0f;
    // The four crop offsets differ from one another, so two of them swapped would be noticed.
    ex.crop_left_offset = 1;
    ex.crop_right_offset = 2;
    ex.crop_top_offset = 3;
    ex.crop_bottom_offset = 8;
    ex.pitch = 1920;
    ex.luma_bit_depth = 8;
    ex.chroma_bit_depth = 8;
    const auto ex_bytes = BytesOf(ex);
    EXPECT_EQ(Get<u64>(ex_bytes, 0), 0x6000u);
    EXPECT_EQ(Get<u64>(ex_bytes, 16), 33u);
    EXPECT_EQ(Get<u32>(ex_bytes, 24), 1920u);
    EXPECT_EQ(Get<u32>(ex_bytes, 28), 1088u);
    EXPECT_EQ(Get<f32>(ex_bytes, 32), 1.0f);
    // Reads bytes 36 to 43 in one go: they must be zero, and the crop offsets begin only after
    // them, at 44.
    EXPECT_EQ(Get<u64>(ex_bytes, 36), 0u);
    EXPECT_EQ(Get<u32>(ex_bytes, 44), 1u);
    EXPECT_EQ(Get<u32>(ex_bytes, 48), 2u);
    EXPECT_EQ(Get<u32>(ex_bytes, 52), 3u);
    EXPECT_EQ(Get<u32>(ex_bytes, 56), 8u);
    EXPECT_EQ(Get<u32>(ex_bytes, 60), 1920u);
    EXPECT_EQ(ex_bytes[64], 8u);
    EXPECT_EQ(ex_bytes[65], 8u);
}

TEST(AvPlayerRecords, EventNamesAndEmptyTextOutsideTheEnumeration) {
    // The values are not continuous: 1 to 5, then 16, 32, 48 and 64. The last three cases lie
    // below, between and beneath zero, have no enumerator, and must give empty text rather than a
    // neighbour's name.
    const std::pair<s32, std::string_view> cases[] = {
        {1, "StateStop"},  {2, "StateReady"},         {3, "StatePlay"},
        {4, "StatePause"}, {5, "StateBuffering"},     {16, "TimedTextDelivery"},
        {32, "WarningId"}, {48, "Encryption"},        {64, "DrmError"},
        {0, ""},           {6, ""},                   {-1, ""},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(Common::EnumName(static_cast<AvPlayerEvents>(value)), name) << value;
    }
}

} // namespace
