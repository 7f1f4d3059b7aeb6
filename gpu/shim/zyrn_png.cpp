/*
 * Reads a PNG file whole, decodes it with libavcodec and converts it with libswscale to tightly
 * packed RGBA. A missing file, a decoding error or a failed conversion gives false and leaves the
 * caller's image empty. The library objects sit in unique_ptrs, so the early returns free them.
 */
#include "shim/zyrn_png.h"

#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace ZyrnPng {
namespace {

// Pictures larger than this are refused before decoding.
constexpr u32 MaxSidePixels = 8192;

// avcodec_free_context takes the address of a pointer and nulls it; the by-value parameter
// provides one. The frame and packet deleters work alike.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const {
        avcodec_free_context(&context);
    }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const {
        av_frame_free(&frame);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const {
        av_packet_free(&packet);
    }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const {
        sws_freeContext(context);
    }
};

// A file that cannot be opened gives the same empty vector as an empty one, which Decode rejects.
std::vector<u8> ReadFile(const char* path) {
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        return {};
    }
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

bool Decode(const std::vector<u8>& bytes, Image& image) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (codec == nullptr || bytes.empty()) {
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecContextDeleter> context{avcodec_alloc_context3(codec)};
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0) {
        return false;
    }
    // The decoder reads past the end of its input: give it padded storage.
    std::vector<u8> padded(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    // The packet only borrows this memory and holds no buffer reference, so freeing the packet
    // leaves it alone.
    packet->data = padded.data();
    packet->size = static_cast<int>(bytes.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
        avcodec_receive_frame(context.get(), frame.get()) < 0) {
        return false;
    }
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0 || static_cast<u32>(width) > MaxSidePixels ||
        static_cast<u32>(height) > MaxSidePixels) {
        return false;
    }
    // Source and target sizes are equal, so the conversion changes the pixel format without
    // resampling.
    std::unique_ptr<SwsContext, ScaleDeleter> scale{
        sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                       AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr)};
    if (!scale) {
        return false;
    }
    // Rows follow each other without gaps: 100 x 50 pixels take a stride of 400 bytes and 20000
    // bytes in all.
    std::vector<u8> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    u8* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, height, planes, strides) !=
        height) {
        return false;
    }
    image.width = static_cast<u32>(width);
    image.height = static_cast<u32>(height);
    image.rgba = std::move(rgba);
    return true;
}

} // namespace

// Clears the result first, so a picture from an earlier call does not survive a failure.
bool LoadRgba(const char* path, Image& image) {
    image = {};
    Image decoded;
    if (path == nullptr || !Decode(ReadFile(path), decoded)) {
        return false;
    }
    image = std::move(decoded);
    return true;
}

} // namespace ZyrnPng
