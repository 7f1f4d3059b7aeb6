// Developer tool for guest surface layouts.
//
//   zyrn-tile layout --tile-mode N --bpp B --width W --height H [--pitch P]
//                    [--depth D] [--levels L] [--layers N] [--samples S]
//                    [--bc] [--pow2-pad] [--volume]
//
// builds the texture descriptor of such a surface, describes it as the
// texture cache does and prints each level's layout ("level M size S pitch P
// height H offset O") and then "guest_size N". `--bc` reads B as the bits of a
// 4 x 4 block (64 or 128), `--volume` makes a 3D texture of D slices, `--layers`
// an array and `--samples` a multisampled texture (of one level).
//
// Exit status: 0 on success, 1 for a description the texture cache refuses
// (the reason on standard error), 2 for bad arguments.
#include <bit>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/texture_cache/image_info.h"

namespace {

constexpr int ExitRefused = 1;
constexpr int ExitBadArguments = 2;

// `--name value` options and `--name` flags of one command.
class Arguments {
public:
    // False, with a message printed, for an argument outside the two sets.
    bool Parse(int argc, char** argv, const std::set<std::string_view>& valued,
               const std::set<std::string_view>& flags) {
        for (int i = 0; i < argc; ++i) {
            const std::string_view arg{argv[i]};
            if (flags.contains(arg)) {
                set_flags.insert(arg);
            } else if (valued.contains(arg) && i + 1 < argc) {
                values[arg] = argv[++i];
            } else {
                std::fprintf(stderr, "zyrn-tile: unexpected argument '%s'\n", argv[i]);
                return false;
            }
        }
        return true;
    }

    bool Flag(std::string_view name) const {
        return set_flags.contains(name);
    }

    // The option's value within [low, high]; `fallback` when it is absent.
    // nullopt, with a message printed, for a value that is not such a number.
    std::optional<u32> Number(std::string_view name, u32 low, u32 high,
                              std::optional<u32> fallback = std::nullopt) const {
        const auto it = values.find(name);
        if (it == values.end()) {
            if (!fallback) {
                std::fprintf(stderr, "zyrn-tile: %.*s is required\n",
                             static_cast<int>(name.size()), name.data());
            }
            return fallback;
        }
        const std::string_view text = it->second;
        u32 value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size() || value < low ||
            value > high) {
            std::fprintf(stderr, "zyrn-tile: %.*s takes a number from %u to %u\n",
                         static_cast<int>(name.size()), name.data(), low, high);
            return std::nullopt;
        }
        return value;
    }

private:
    std::map<std::string_view, std::string_view> values;
    std::set<std::string_view> set_flags;
};

// A data format of that many bits per texel (or per block).
std::optional<AmdGpu::DataFormat> FormatOf(u32 bits, bool block_compressed) {
    using AmdGpu::DataFormat;
    if (block_compressed) {
        switch (bits) {
        case 64:
            return DataFormat::FormatBc1;
        case 128:
            return DataFormat::FormatBc7;
        default:
            return std::nullopt;
        }
    }
    switch (bits) {
    case 8:
        return DataFormat::Format8;
    case 16:
        return DataFormat::Format16;
    case 32:
        return DataFormat::Format32;
    case 64:
        return DataFormat::Format32_32;
    case 96:
        return DataFormat::Format32_32_32;
    case 128:
        return DataFormat::Format32_32_32_32;
    default:
        return std::nullopt;
    }
}

int Layout(int argc, char** argv) {
    Arguments args;
    if (!args.Parse(argc, argv,
                    {"--tile-mode", "--bpp", "--width", "--pitch", "--height", "--depth",
                     "--levels", "--layers", "--samples"},
                    {"--bc", "--pow2-pad", "--volume"})) {
        return ExitBadArguments;
    }
    const auto tile_mode = args.Number("--tile-mode", 0, 31);
    const auto bits = args.Number("--bpp", 1, 128);
    const auto width = args.Number("--width", 1, 16384);
    const auto height = args.Number("--height", 1, 16384);
    if (!tile_mode || !bits || !width || !height) {
        return ExitBadArguments;
    }
    const auto pitch = args.Number("--pitch", 1, 16384, *width);
    const auto depth = args.Number("--depth", 1, 8192, 1);
    const auto levels = args.Number("--levels", 1, 16, 1);
    const auto layers = args.Number("--layers", 1, 8192, 1);
    const auto samples = args.Number("--samples", 1, 16, 1);
    const bool block_compressed = args.Flag("--bc");
    const bool volume = args.Flag("--volume");
    const auto format = bits ? FormatOf(*bits, block_compressed) : std::nullopt;
    if (!pitch || !depth || !levels || !layers || !samples) {
        return ExitBadArguments;
    }
    if (!format) {
        std::fprintf(stderr, "zyrn-tile: no %sformat of %u bits\n",
                     block_compressed ? "block-compressed " : "", *bits);
        return ExitBadArguments;
    }
    const bool multisampled = *samples > 1;
    if ((*samples & (*samples - 1)) != 0 || (volume && (*layers > 1 || multisampled)) ||
        (!volume && *depth > 1) || (multisampled && *levels > 1)) {
        std::fprintf(stderr, "zyrn-tile: a texture has layers, slices (--volume) or samples "
                             "(one level, a power of two), not two of them\n");
        return ExitBadArguments;
    }

    AmdGpu::Image image{};
    image.base_address = 0;
    image.data_format = static_cast<u32>(*format);
    image.num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
    image.width = *width - 1;
    image.height = *height - 1;
    image.pitch = *pitch - 1;
    image.tiling_index = *tile_mode;
    image.pow2pad = args.Flag("--pow2-pad") ? 1 : 0;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    if (volume) {
        type = AmdGpu::ImageType::Color3D;
        image.depth = *depth - 1;
    } else if (multisampled) {
        type = *layers > 1 ? AmdGpu::ImageType::Color2DMsaaArray : AmdGpu::ImageType::Color2DMsaa;
        image.depth = *layers - 1;
        image.last_level = static_cast<u32>(std::countr_zero(*samples));
    } else {
        type = *layers > 1 ? AmdGpu::ImageType::Color2DArray : AmdGpu::ImageType::Color2D;
        image.depth = *layers - 1;
    }
    if (!multisampled) {
        image.last_level = *levels - 1;
    }
    image.type = static_cast<u32>(type);

    const VideoCore::ImageInfo info{image, Shader::ImageResource{}};
    if (info.refused) {
        std::fprintf(stderr, "zyrn-tile: the texture cache refuses this description\n");
        return ExitRefused;
    }
    for (u32 m = 0; m < info.levels; ++m) {
        const auto& level = info.mip_layout[m];
        fmt::print("level {} size {} pitch {} height {} offset {}\n", m, level.size, level.pitch,
                   level.height, level.offset);
    }
    fmt::print("guest_size {}\n", info.guest_size);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "layout") {
        return Layout(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "usage: zyrn-tile layout --tile-mode N --bpp B --width W --height H "
                         "[--pitch P] [--depth D] [--levels L] [--layers N] [--samples S] [--bc] "
                         "[--pow2-pad] [--volume]\n");
    return ExitBadArguments;
}
