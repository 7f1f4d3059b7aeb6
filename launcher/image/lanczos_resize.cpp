/*
 * Resamples an RGBA picture to a new size with a Lanczos filter, one axis at a time. Colours are
 * multiplied by alpha first, so that transparent pixels do not bleed into visible neighbours, and
 * divided by it again at the end. The weights of each axis are computed once and shared by all
 * lines along it. The horizontal pass fills a picture of new width and old height, which the
 * vertical pass then reads.
 */
#include "image/lanczos_resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace Launcher::Image {

namespace {

constexpr double Radius = 3.0;
constexpr std::size_t Channels = RgbaImage::Channels;

double Sinc(double x) {
    // The limit at zero; the division below would give NaN.
    if (x == 0.0) {
        return 1.0;
    }
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double Lanczos3(double x) {
    return x > -Radius && x < Radius ? Sinc(x) * Sinc(x / Radius) : 0.0;
}

// The weights of one axis: per output index, the first input index it reads,
// how many it reads and their weights (normalised to sum 1), `stride` weight
// slots per output index.
struct AxisTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::uint32_t stride = 0;

    // The view covers only the slots in use and points into `weights`, so it must not outlive the
    // taps.
    std::span<const float> Of(std::size_t out) const {
        return {&weights[out * stride], count[out]};
    }
};

// out_size must be at least 1, since the scale divides by it.
AxisTaps ComputeTaps(std::uint32_t in_size, std::uint32_t out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    // Shrinking widens the filter so that no input pixel is skipped; enlarging keeps it at its
    // natural width. From 400 to 100 pixels the scale is 4, the support 12 and the stride 25.
    const double filter_scale = std::max(scale, 1.0);
    const double support = Radius * filter_scale;
    AxisTaps taps;
    taps.stride = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
    taps.first.resize(out_size);
    taps.count.resize(out_size);
    taps.weights.assign(static_cast<std::size_t>(out_size) * taps.stride, 0.0f);
    std::vector<double> weights(taps.stride);
    for (std::uint32_t out = 0; out < out_size; ++out) {
        // The middle of the output pixel in input coordinates. With scale 4 and support 12, output
        // 0 has its centre at 2.0, giving low -10 and high 14, so after clamping it reads inputs 0
        // to 13.
        const double center = (out + 0.5) * scale;
        const auto low = static_cast<std::int64_t>(std::floor(center - support + 0.5));
        const auto high = static_cast<std::int64_t>(std::floor(center + support + 0.5));
        const std::int64_t begin = std::max<std::int64_t>(low, 0);
        const std::int64_t end =
            std::min({high, static_cast<std::int64_t>(in_size), begin + taps.stride});
        double sum = 0.0;
        for (std::int64_t in = begin; in < end; ++in) {
            const double weight = Lanczos3((in - center + 0.5) / filter_scale);
            weights[static_cast<std::size_t>(in - begin)] = weight;
            sum += weight;
        }
        taps.first[out] = static_cast<std::uint32_t>(begin);
        taps.count[out] = static_cast<std::uint32_t>(end - begin);
        float* row = &taps.weights[static_cast<std::size_t>(out) * taps.stride];
        for (std::int64_t k = 0; k < end - begin; ++k) {
            // Dividing by the sum keeps a flat colour unchanged, even at the borders where part of
            // the filter is cut off.
            row[k] = static_cast<float>(sum != 0.0 ? weights[static_cast<std::size_t>(k)] / sum : 0.0);
        }
    }
    return taps;
}

// Both passes keep 8-bit values, rounded and clamped: the ringing of one
// pass does not carry into the next, as in common image tools.
float ToByteRange(float value) {
    return std::clamp(std::nearbyint(value), 0.0f, 255.0f);
}

// Along each of `rows` rows of `in_width` pixels into rows of the taps'
// output width.
void FilterRows(const AxisTaps& taps, const float* in, std::size_t in_width, std::size_t rows,
                float* out) {
    const std::size_t out_width = taps.first.size();
    for (std::size_t row = 0; row < rows; ++row) {
        const float* in_row = in + row * in_width * Channels;
        float* out_pixel = out + row * out_width * Channels;
        for (std::size_t o = 0; o < out_width; ++o, out_pixel += Channels) {
            const float* pixel = in_row + taps.first[o] * Channels;
            float sum[Channels]{};
            for (const float weight : taps.Of(o)) {
                for (std::size_t c = 0; c < Channels; ++c) {
                    sum[c] += weight * pixel[c];
                }
                pixel += Channels;
            }
            // Lanczos weights can be negative, so a sum may fall outside 0 to 255 near sharp
            // edges.
            std::transform(sum, sum + Channels, out_pixel, ToByteRange);
        }
    }
}

// Down the columns: each output row is a weighted sum of whole input rows,
// so both pictures are walked in memory order.
void FilterColumns(const AxisTaps& taps, const float* in, std::size_t width, float* out) {
    const std::size_t row_floats = width * Channels;
    for (std::size_t o = 0; o < taps.first.size(); ++o) {
        float* out_row = out + o * row_floats;
        // The sums build up in the output row itself, so it must start at zero. They stay
        // unrounded here; the caller rounds them.
        std::fill(out_row, out_row + row_floats, 0.0f);
        const float* in_row = in + taps.first[o] * row_floats;
        for (const float weight : taps.Of(o)) {
            for (std::size_t i = 0; i < row_floats; ++i) {
                out_row[i] += weight * in_row[i];
            }
            in_row += row_floats;
        }
    }
}

} // namespace

RgbaImage ResizeLanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    const std::size_t in_pixels = static_cast<std::size_t>(source.width) * source.height;
    std::vector<float> premultiplied(in_pixels * Channels);
    for (std::size_t i = 0; i < in_pixels; ++i) {
        // Pixels are read as tightly packed rows, with alpha as the fourth byte.
        const std::uint8_t* pixel = &source.pixels[i * Channels];
        const float alpha = pixel[3] / 255.0f;
        for (std::size_t c = 0; c < 3; ++c) {
            premultiplied[i * Channels + c] = ToByteRange(pixel[c] * alpha);
        }
        premultiplied[i * Channels + 3] = pixel[3];
    }

    // Rows first, then columns of the narrowed picture.
    const AxisTaps across = ComputeTaps(source.width, width);
    const AxisTaps down = ComputeTaps(source.height, height);
    std::vector<float> narrowed(static_cast<std::size_t>(width) * source.height * Channels);
    FilterRows(across, premultiplied.data(), source.width, source.height, narrowed.data());
    std::vector<float> resized(static_cast<std::size_t>(width) * height * Channels);
    FilterColumns(down, narrowed.data(), width, resized.data());

    RgbaImage result{width, height, std::vector<std::uint8_t>(resized.size())};
    for (std::size_t i = 0; i < resized.size(); i += Channels) {
        const float alpha = ToByteRange(resized[i + 3]);
        for (std::size_t c = 0; c < 3; ++c) {
            const float colour = ToByteRange(resized[i + c]);
            // Undoes the multiplication by alpha: colour 100 at alpha 128 becomes 199. Colour and
            // alpha are filtered and rounded separately, so colour can exceed alpha: 130 at 128
            // would give 259, hence the cap. Zero alpha yields black instead of a division by
            // zero.
            result.pixels[i + c] = static_cast<std::uint8_t>(
                alpha > 0.0f ? std::min(std::nearbyint(colour * 255.0f / alpha), 255.0f) : 0.0f);
        }
        result.pixels[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return result;
}

} // namespace Launcher::Image
