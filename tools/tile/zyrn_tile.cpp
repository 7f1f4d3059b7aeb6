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
//   zyrn-tile addr SURFACE            reads lines "x y slice" and prints each
//                                     texel's byte offset in the guest layout
//   zyrn-tile detile SURFACE [--gpu] --in GUEST --out LINEAR
//   zyrn-tile tile SURFACE [--gpu] --in LINEAR --out GUEST
//
// SURFACE is --tile-mode N --bpp B --width W --height H [--slices S]
// [--volume] [--samples S] [--bc] [--bank-swizzle N] [--levels L]
// [--level-pitch P --level-height H --level-slices S]: one level (or L levels)
// whose pitch is its width, of S array layers or, with --volume, S 3D slices;
// the --level-* options instead give one level as the tile manager receives
// it (texels, offset 0). `addr` reads level 0. The conversions print
// "pitch P height H slices S size N" for each padded level, and write the
// linear surface with texel (x, y, slice) at byte
// ((slice * H + y) * P + x) * B / 8 (levels one after another). `--gpu` converts with the GPU tile
// manager on the automatically chosen Vulkan device instead of the CPU code;
// it tiles one level of one sample only.
//
// Exit status: 0 on success, 1 for a description the texture cache refuses
// or cannot convert (the reason on standard error), 2 for bad arguments.
#include <algorithm>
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
#include "tile/cpu_tiling.h"
#include "tile/gpu_tiling.h"
#include "tile/surface.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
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

    bool Has(std::string_view name) const {
        return values.contains(name);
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

    // The option's text; nullopt, with a message printed, when it is absent.
    std::optional<std::string> Text(std::string_view name) const {
        const auto it = values.find(name);
        if (it == values.end()) {
            std::fprintf(stderr, "zyrn-tile: %.*s is required\n", static_cast<int>(name.size()),
                         name.data());
            return std::nullopt;
        }
        return std::string{it->second};
    }

private:
    std::map<std::string_view, std::string_view> values;
    std::set<std::string_view> set_flags;
};

// nullopt, with the reason printed, for a surface no texture descriptor holds.
std::optional<VideoCore::ImageInfo> Describe(const TileTool::Surface& surface) {
    std::string error;
    auto info = TileTool::DescribeSurface(surface, error);
    if (!info) {
        std::fprintf(stderr, "zyrn-tile: %s\n", error.c_str());
    }
    return info;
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
    if (!pitch || !depth || !levels || !layers || !samples) {
        return ExitBadArguments;
    }
    const auto info = Describe({*tile_mode, *bits, *width, *height, *pitch, *depth, *levels,
                                *layers, *samples, args.Flag("--bc"), args.Flag("--pow2-pad"),
                                args.Flag("--volume")});
    if (!info) {
        return ExitBadArguments;
    }
    if (info->refused) {
        std::fprintf(stderr, "zyrn-tile: the texture cache refuses this description\n");
        return ExitRefused;
    }
    for (u32 m = 0; m < info->levels; ++m) {
        const auto& level = info->mip_layout[m];
        fmt::print("level {} size {} pitch {} height {} offset {}\n", m, level.size, level.pitch,
                   level.height, level.offset);
    }
    fmt::print("guest_size {}\n", info->guest_size);
    return 0;
}

// The surface of the conversion commands: pitch = width, `--levels` levels
// (one by default), `--slices` array layers or, with `--volume`, 3D slices.
// `--level-pitch`, `--level-height` and `--level-slices` instead give one
// level as the tile manager receives it, in texels, at offset 0.
std::optional<VideoCore::ImageInfo> DescribeConversion(const Arguments& args) {
    const auto tile_mode = args.Number("--tile-mode", 0, 31);
    const auto bits = args.Number("--bpp", 1, 128);
    const auto width = args.Number("--width", 1, 16384);
    const auto height = args.Number("--height", 1, 16384);
    const auto slices = args.Number("--slices", 1, 8192, 1);
    const auto samples = args.Number("--samples", 1, 16, 1);
    const auto levels = args.Number("--levels", 1, 16, 1);
    if (!tile_mode || !bits || !width || !height || !slices || !samples || !levels) {
        return std::nullopt;
    }
    const bool volume = args.Flag("--volume");
    auto info = Describe({*tile_mode, *bits, *width, *height, *width, volume ? *slices : 1,
                          *levels, volume ? 1 : *slices, *samples, args.Flag("--bc"), false,
                          volume});
    if (!info) {
        return std::nullopt;
    }
    if (const auto swizzle = args.Number("--bank-swizzle", 0, 15, info->alt_bank)) {
        info->alt_bank = static_cast<u8>(*swizzle);
    } else {
        return std::nullopt;
    }
    if (!args.Has("--level-pitch") && !args.Has("--level-height") &&
        !args.Has("--level-slices")) {
        return info;
    }
    const auto level_pitch = args.Number("--level-pitch", 1, 16384);
    const auto level_height = args.Number("--level-height", 1, 16384);
    const auto level_slices = args.Number("--level-slices", 1, 8192);
    if (!level_pitch || !level_height || !level_slices) {
        return std::nullopt;
    }
    const u32 block = info->properties.block_compressed ? 4 : 1;
    const u64 size = u64{(*level_pitch + block - 1) / block} * ((*level_height + block - 1) / block) *
                     *level_slices * info->samples * info->bits_per_block / 8;
    if (size > 0xffffffffu) {
        std::fprintf(stderr, "zyrn-tile: the level takes more than 4 GiB\n");
        return std::nullopt;
    }
    info->levels = 1;
    info->mip_layout = {};
    info->mip_layout[0] = {static_cast<u32>(size), *level_pitch, *level_height, 0};
    info->guest_size = static_cast<u32>(size);
    return info;
}

// 0 when the description can be converted; the exit status otherwise.
int Convertible(const VideoCore::ImageInfo& info) {
    if (info.refused) {
        std::fprintf(stderr, "zyrn-tile: the texture cache refuses this description\n");
        return ExitRefused;
    }
    if (info.properties.tiled && !TileTool::HasTexelWidth(info.bits_per_block)) {
        std::fprintf(stderr, "zyrn-tile: no tiled layout of %u-bit texels\n",
                     info.bits_per_block);
        return ExitRefused;
    }
    return 0;
}

const std::set<std::string_view> SurfaceOptions{
    "--tile-mode",    "--bpp",         "--width",        "--height",       "--slices",
    "--samples",      "--bank-swizzle", "--levels",      "--level-pitch",  "--level-height",
    "--level-slices"};
const std::set<std::string_view> SurfaceFlags{"--volume", "--bc"};

// Reads lines "x y slice" and prints each texel's byte offset in the guest
// layout of level 0.
int Addresses(int argc, char** argv) {
    Arguments args;
    if (!args.Parse(argc, argv, SurfaceOptions, SurfaceFlags)) {
        return ExitBadArguments;
    }
    const auto info = DescribeConversion(args);
    if (!info) {
        return ExitBadArguments;
    }
    if (const int status = Convertible(*info)) {
        return status;
    }
    const auto& level0 = info->mip_layout[0];
    const TileTool::Tiling tiling = TileTool::TilingOf(*info);
    u32 x = 0, y = 0, slice = 0;
    while (std::scanf("%u %u %u", &x, &y, &slice) == 3) {
        const u64 address = info->properties.tiled
                                ? TileTool::TexelAddress(tiling, tiling.levels[0], x, y, slice)
                                : (u64{slice} * level0.height * level0.pitch +
                                   u64{y} * level0.pitch + x) * info->bits_per_block / 8;
        fmt::print("{}\n", address);
    }
    return 0;
}

std::optional<std::vector<u8>> ReadWhole(const char* path, std::size_t size) {
    std::vector<u8> bytes(size);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "zyrn-tile: cannot open %s\n", path);
        return std::nullopt;
    }
    const std::size_t read = std::fread(bytes.data(), 1, size, file);
    std::fclose(file);
    if (read != size) {
        std::fprintf(stderr, "zyrn-tile: %s holds %zu bytes, the surface %zu\n", path, read,
                     size);
        return std::nullopt;
    }
    return bytes;
}

bool WriteWhole(const char* path, const std::vector<u8>& bytes) {
    FILE* file = std::fopen(path, "wb");
    const bool written = file != nullptr &&
                         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0) {
        return false;
    }
    if (!written) {
        std::fprintf(stderr, "zyrn-tile: cannot write %s\n", path);
    }
    return written;
}

// The conversion on the GPU: the tile manager on the automatically chosen
// Vulkan device. nullopt when the tile manager refuses the surface.
std::optional<std::vector<u8>> ConvertOnGpu(const VideoCore::ImageInfo& info,
                                            const std::vector<u8>& input, bool to_linear) {
    if (!to_linear && (info.samples > 1 || info.levels > 1)) {
        std::fprintf(stderr, "zyrn-tile: --gpu tiles one level of one sample only\n");
        return std::nullopt;
    }
    const Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::Runtime runtime{instance, scheduler};
    TileTool::GpuTiling gpu{instance, scheduler, runtime};
    auto output = to_linear ? gpu.Detile(info, input)
                            : gpu.Tile(info, input, std::vector<u8>(info.guest_size));
    if (!output) {
        std::fprintf(stderr, "zyrn-tile: the tile manager refuses this description\n");
    }
    return output;
}

// `detile` (guest layout to linear) or `tile` (linear to guest layout).
int Convert(int argc, char** argv, bool to_linear) {
    Arguments args;
    std::set<std::string_view> options = SurfaceOptions;
    options.insert({"--in", "--out"});
    std::set<std::string_view> flags = SurfaceFlags;
    flags.insert("--gpu");
    if (!args.Parse(argc, argv, options, flags)) {
        return ExitBadArguments;
    }
    const auto in = args.Text("--in");
    const auto out = args.Text("--out");
    const auto info = DescribeConversion(args);
    if (!info || !in || !out) {
        return ExitBadArguments;
    }
    if (const int status = Convertible(*info)) {
        return status;
    }
    const TileTool::Tiling tiling = TileTool::TilingOf(*info);
    for (u32 m = 0; m < info->levels; ++m) {
        const auto& level = info->mip_layout[m];
        const auto& blocks = tiling.levels[m];
        const u32 slice_bytes = blocks.pitch * blocks.height * info->bits_per_block / 8;
        fmt::print("pitch {} height {} slices {} size {}\n", level.pitch, level.height,
                   slice_bytes == 0 ? 0 : level.size / slice_bytes, level.size);
    }
    const auto input = ReadWhole(in->c_str(), info->guest_size);
    if (!input) {
        return ExitBadArguments;
    }
    std::vector<u8> output = *input;
    if (args.Flag("--gpu")) {
        std::fflush(stdout);
        auto converted = ConvertOnGpu(*info, *input, to_linear);
        if (!converted) {
            return ExitRefused;
        }
        output = std::move(*converted);
    } else if (info->properties.tiled) {
        if (to_linear) {
            TileTool::Detile(tiling, *input, output);
        } else {
            std::fill(output.begin(), output.end(), u8{0});
            TileTool::Tile(tiling, *input, output);
        }
    }
    return WriteWhole(out->c_str(), output) ? 0 : ExitBadArguments;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "layout") {
        return Layout(argc - 2, argv + 2);
    }
    if (command == "addr") {
        return Addresses(argc - 2, argv + 2);
    }
    if (command == "detile" || command == "tile") {
        return Convert(argc - 2, argv + 2, command == "detile");
    }
    std::fprintf(stderr,
                 "usage: zyrn-tile layout --tile-mode N --bpp B --width W --height H "
                 "[--pitch P] [--depth D] [--levels L] [--layers N] [--samples S] [--bc] "
                 "[--pow2-pad] [--volume]\n"
                 "       zyrn-tile addr SURFACE < lines of \"x y slice\"\n"
                 "       zyrn-tile detile|tile SURFACE [--gpu] --in FILE --out FILE\n"
                 "SURFACE: --tile-mode N --bpp B --width W --height H [--slices S] [--volume] "
                 "[--samples S] [--bc] [--bank-swizzle N] [--levels L]\n"
                 "         [--level-pitch P --level-height H --level-slices S]\n");
    return ExitBadArguments;
}
