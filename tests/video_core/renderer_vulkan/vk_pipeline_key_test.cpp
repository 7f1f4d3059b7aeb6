// The register rules of the graphics pipeline key, against hand-worked cases
// and against an independent Python model over random register files; the
// key's hash against xxhsum.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace vk_pipeline_key_test {

using Vulkan::GraphicsPipelineKey;
using Vulkan::KeyDeviceFeatures;

// Register numbers, as the console's register reference gives them.
constexpr u32 DbRenderControl = 0xA000;
// Indices into Regs::reg_array, counted in 32-bit registers and not in bytes.
constexpr u32 DbRenderOverride = 0xA003;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbStencilInfo = 0xA011;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 DbStencilReadBase = 0xA013;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 CbShaderMask = 0xA08F;
constexpr u32 DbStencilControl = 0xA10B;
constexpr u32 DbStencilRefMask = 0xA10C;
constexpr u32 DbStencilRefMaskBf = 0xA10D;
constexpr u32 SpiShaderColFormat = 0xA1C5;
// First of eight consecutive registers, one for each colour target.
constexpr u32 CbBlend0Control = 0xA1E0;
constexpr u32 DbDepthControl = 0xA200;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaSuScModeCntl = 0xA205;
constexpr u32 VgtGsMode = 0xA290;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 VgtLsHsConfig = 0xA2D6;
constexpr u32 VgtStrmoutConfig = 0xA2E5;
constexpr u32 CbColor0Base = 0xA318;
// Distance between the register blocks of two colour targets: target 1 begins at 0xA327 and target
// 7 at 0xA381. Within a block the tests use offset 0 for the base, 4 for the format and swizzle,
// and 5 for the sample count.
constexpr u32 CbColorStride = 15;
constexpr u32 VgtPrimitiveType = 0xC242;
constexpr u32 PaScScreenScissorTl = 0xA00C; // read by no key rule

// The order of the flags matters: the first is tessellation, the second geometry, the fourth NV
// mixed samples and the fifth AMD mixed samples.
constexpr KeyDeviceFeatures AllFeatures{true, true, true, true, true};
constexpr KeyDeviceFeatures NoMixedSamples{true, true, true, false, false};

// A register file that a test fills in by index, plus the steps that turn it into a key. Tests set
// just the registers they care about and count on the others being zero.
struct Draw {
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();

    u32& operator[](u32 index) {
        // Returns a reference, so the same operator serves for plain writes and for `|=` on bits
        // set earlier, as with the target mask.
        return regs->reg_array[index];
    }
    // Colour target n: bound, format 10 (8_8_8_8) unorm, all channels written.
    void ColorTarget(u32 n, u32 log2_samples = 0, u32 format = 10) {
        (*this)[CbColor0Base + CbColorStride * n] = 0x1000 + n;
        (*this)[CbColor0Base + CbColorStride * n + 4] = format << 2;
        (*this)[CbColor0Base + CbColorStride * n + 5] = log2_samples << 15;
        (*this)[CbTargetMask] |= 0xFu << (4 * n);
    }
    // Binds a depth buffer, but does not make the draw use it; that takes a fitting
    // DbDepthControl, stencil or override value. The count is a power of two: `log2_samples` 2
    // gives register value 11 and 4 samples in the key.
    void Depth(u32 log2_samples = 0) {
        (*this)[DbZReadBase] = 0x2000;
        (*this)[DbZInfo] = 3 | log2_samples << 2; // 32-bit float
    }
    // The key as a refresh computes it for a fragment stage with `outputs`.
    GraphicsPipelineKey Key(u8 outputs, bool motion = false,
                            const KeyDeviceFeatures& features = AllFeatures) const {
        GraphicsPipelineKey key;
        // The order is fixed: the first step reads the registers and returns the state that the
        // last step needs, and the outputs must be in the key before the attachments are finished.
        const Vulkan::KeyRegisterState state = Vulkan::BeginGraphicsKey(*regs, key);
        Vulkan::SetColorOutputs(key, outputs);
        // With colour output off the last step is skipped, so the colour arrays keep their zeroes,
        // while the output mask and attachment count are already set.
        if (state.color_output) {
            Vulkan::FinishColorAttachments(*regs, state, motion, features, key);
        }
        return key;
    }
};

// Any nonzero mode in this CbColorControl field turns colour output on; 1 is the plain one used
// here.
constexpr u32 ColorOutputOn = 1u << 4;
constexpr u32 DepthTest = 1u << 1;
constexpr u32 DepthWrite = 1u << 2;
// Places the compare function in bits 4 to 6 of DbDepthControl. The cases use 0 for never, 1 for
// less and 7 for always.
constexpr u32 ZFunc(u32 func) {
    return func << 4;
}
constexpr u32 ColorWritesOnDepthFail = 1u << 30;
constexpr u32 NoColorWritesOnDepthPass = 1u << 31;

// The depth buffer belongs in the key only if the draw can write it or if the test result can
// change what is drawn. Otherwise the key must look as if no depth buffer were bound, so that such
// draws share a pipeline.
TEST(GraphicsKeyRules, DepthAttachmentUseFollowsWhatTheTestCanChange) {
    struct Case {
        const char* name;
        u32 depth_control;
        bool used;
    };
    // For example, "less" decides which pixels get colour and so needs the buffer. With colour
    // writes also on failure, colour is written whichever way the test goes, and the buffer drops
    // out. A depth write bit counts only together with the test bit.
    const Case cases[] = {
        {"always, no override bits", DepthTest | ZFunc(7), false},
        {"always, colour writes off on pass", DepthTest | ZFunc(7) | NoColorWritesOnDepthPass,
         true},
        {"never with writes on fail", DepthTest | ZFunc(0) | ColorWritesOnDepthFail, false},
        {"never with both bits", DepthTest | ZFunc(0) | ColorWritesOnDepthFail |
                                     NoColorWritesOnDepthPass, false},
        {"less with writes on fail", DepthTest | ZFunc(1) | ColorWritesOnDepthFail, false},
        {"less", DepthTest | ZFunc(1), true},
        {"always with depth write", DepthTest | DepthWrite | ZFunc(7), true},
        {"test off, depth write", DepthWrite | ZFunc(1), false},
        {"depth bounds", 1u << 3, true},
    };
    for (const Case& c : cases) {
        Draw draw;
        draw.Depth(2);
        draw[DbDepthControl] = c.depth_control;
        const GraphicsPipelineKey key = draw.Key(0);
        // The low two bits hold the depth format, 3 as set by Depth(). The draw asks for 4
        // samples, so an unused attachment shows up as 1 in both sample fields.
        EXPECT_EQ(key.depth_stencil & 7, c.used ? 3 : 0) << c.name;
        EXPECT_EQ(key.depth_samples, c.used ? 4 : 1) << c.name;
        EXPECT_EQ(key.num_samples, c.used ? 4 : 1) << c.name;
    }
}

TEST(GraphicsKeyRules, StencilAndOverridesUseTheAttachment) {
    struct Case {
        const char* name;
        u32 depth_control, stencil_control, ref_mask, ref_mask_bf, override_bits, render_control;
        bool used;
    };
    // Bits of DbDepthControl: the stencil test, the two compare functions at bits 8 and 20, and
    // the bit that makes the back-face settings count.
    constexpr u32 Stencil = 1;
    constexpr u32 FrontAlways = 7u << 8;
    constexpr u32 BackAlways = 7u << 20;
    constexpr u32 BackFace = 1u << 7;
    // An operation can change the buffer only if its face is active and its write mask, bits 16 to
    // 23 of the reference register, is not zero. So 0xFFFFFF sets every operation and still uses
    // nothing with zero masks, and the back operation 0x10000 matters only once BackFace is set.
    const Case cases[] = {
        {"front function less", Stencil | BackAlways, 0, 0, 0, 0, 0, true},
        {"both always, no writes", Stencil | FrontAlways | BackAlways | BackFace, 0xFFFFFF, 0,
         0, 0, 0, false},
        {"front op with write mask", Stencil | FrontAlways, 0x10, 0xFFu << 16, 0, 0, 0, true},
        {"back op without back face", Stencil | FrontAlways | BackAlways, 0x10000, 0,
         0xFFu << 16, 0, 0, false},
        {"back op with back face", Stencil | FrontAlways | BackAlways | BackFace, 0x10000, 0,
         0xFFu << 16, 0, 0, true},
        {"force z valid and dirty", 0, 0, 0, 0, 1u << 29 | 1u << 27, 0, true},
        {"force z valid and resummarize", 0, 0, 0, 0, 1u << 29, 1u << 4, true},
        {"force z valid alone", 0, 0, 0, 0, 1u << 29, 0, false},
        {"force stencil dirty and valid", 0, 0, 0, 0, 1u << 28 | 1u << 30, 0, true},
    };
    for (const Case& c : cases) {
        Draw draw;
        draw.Depth();
        // A stencil buffer needs both an address and a format to count as bound.
        draw[DbStencilReadBase] = 0x3000;
        draw[DbStencilInfo] = 1;
        draw[DbDepthControl] = c.depth_control;
        draw[DbStencilControl] = c.stencil_control;
        draw[DbStencilRefMask] = c.ref_mask;
        draw[DbStencilRefMaskBf] = c.ref_mask_bf;
        draw[DbRenderOverride] = c.override_bits;
        draw[DbRenderControl] = c.render_control;
        // 7 is depth format 3 plus bit 2 for stencil. Use of either aspect brings in both, as the
        // forced-depth cases with the stencil test off show.
        EXPECT_EQ(draw.Key(0).depth_stencil & 7, c.used ? 7 : 0) << c.name;
    }
}

TEST(GraphicsKeyRules, ColourOutputOffLeavesEveryColourFieldZero) {
    Draw draw;
    // Samples, blending and export formats are all set to nonzero values, so a field that was
    // filled in by mistake would be seen. CbColorControl stays 0, which is what turns the output
    // off.
    draw.ColorTarget(0, 1);
    draw.ColorTarget(1, 2);
    draw[CbBlend0Control] = 1u << 30 | 0x5;
    draw[SpiShaderColFormat] = 0x44;
    const GraphicsPipelineKey key = draw.Key(0x3);
    EXPECT_EQ(key.color_buffers, decltype(key.color_buffers){});
    EXPECT_EQ(key.blend_controls, decltype(key.blend_controls){});
    EXPECT_EQ(key.write_masks, decltype(key.write_masks){});
    EXPECT_EQ(key.color_samples, decltype(key.color_samples){});
    // These two come from the shader's outputs and not from the colour registers, so they stay
    // even with colour output off.
    EXPECT_EQ(key.mrt_mask, 0x3u);
    EXPECT_EQ(key.num_color_attachments, 2u);
}

// Target 0 has 2 samples and target 1 has 4. Where the device cannot mix them, all colour entries
// take the depth count, which is 1 both with a single-sampled depth buffer and with none. An
// AMD-style device keeps 2 and 4, and the draw runs at the larger.
TEST(GraphicsKeyRules, UnequalColourSamplesFallBackToTheDepthCount) {
    struct Case {
        bool depth;
        KeyDeviceFeatures features;
        std::array<u8, 2> expected;
        u8 num_samples;
    };
    const Case cases[] = {
        {false, NoMixedSamples, {1, 1}, 1},
        {true, NoMixedSamples, {1, 1}, 1},
        {false, {true, true, true, true, false}, {1, 1}, 1}, // NV mixes only equal counts
        {false, {true, true, true, false, true}, {2, 4}, 4},
    };
    for (const Case& c : cases) {
        Draw draw;
        draw[CbColorControl] = ColorOutputOn;
        draw.ColorTarget(0, 1);
        draw.ColorTarget(1, 2);
        if (c.depth) {
            draw.Depth();
            // Without a test and write the bound depth buffer would be left out of the key, and
            // this case would repeat the one before it.
            draw[DbDepthControl] = DepthTest | DepthWrite | ZFunc(1);
        }
        const GraphicsPipelineKey key = draw.Key(0x3, false, c.features);
        EXPECT_EQ(key.color_samples[0], c.expected[0]);
        EXPECT_EQ(key.color_samples[1], c.expected[1]);
        EXPECT_EQ(key.num_samples, c.num_samples);
        if (c.expected[0] == 1) {
            EXPECT_EQ(key.color_samples[7], 1) << "all eight entries take the depth count";
        }
    }
}

// One colour target with 4 samples meets a depth buffer with 1. A mixing device keeps both counts
// and takes 4 for the draw; without mixing the colour side drops to 1.
TEST(GraphicsKeyRules, EqualColourSamplesAgainstDepthNeedAMixingDevice) {
    for (const bool mixing : {false, true}) {
        Draw draw;
        draw[CbColorControl] = ColorOutputOn;
        draw.ColorTarget(0, 2);
        draw.Depth(0);
        draw[DbDepthControl] = DepthTest | DepthWrite | ZFunc(1);
        const KeyDeviceFeatures features{true, true, true, mixing, false};
        const GraphicsPipelineKey key = draw.Key(0x1, false, features);
        EXPECT_EQ(key.color_samples[0], mixing ? 4 : 1);
        EXPECT_EQ(key.num_samples, mixing ? 4 : 1);
        EXPECT_EQ(key.depth_samples, 1);
    }
}

TEST(GraphicsKeyRules, UnwrittenTargetsAreClearedAndWriteMasksFollowTheSwizzle) {
    Draw draw;
    // Four kinds of target are covered: 0 is bound and written, 1 bound but not written, 2 written
    // but not bound, 3 bound beyond the last output.
    draw[CbColorControl] = ColorOutputOn;
    draw.ColorTarget(0);
    draw.ColorTarget(1);
    draw.ColorTarget(3);
    // Target 0: COMP_SWAP 1 of four channels reads z y x w; write red and alpha only.
    draw[CbColor0Base + 4] |= 1u << 11;
    // ColorTarget enabled all four channels; 0x9 keeps bit 0 for red and bit 3 for alpha.
    draw[CbTargetMask] = (draw[CbTargetMask] & ~0xFu) | 0x9;
    // The shader writes targets 0 and 2; target 2 is not bound.
    const GraphicsPipelineKey key = draw.Key(0x5);
    // The count is the highest written target plus one: outputs 0x5 are targets 0 and 2, which
    // gives 3.
    EXPECT_EQ(key.num_color_attachments, 3u);
    EXPECT_EQ((std::array<u8, 4>{key.color_buffers[0][3], key.color_buffers[0][4],
                                 key.color_buffers[0][5], key.color_buffers[0][6]}),
              (std::array<u8, 4>{6, 5, 4, 7}));
    // The swizzle swaps x and z, so red moves from bit 0 to bit 2 while alpha keeps bit 3: 0x4 |
    // 0x8 is 0xC.
    EXPECT_EQ(key.write_masks[0], 0xCu) << "red lands on blue, alpha stays";
    EXPECT_EQ(key.color_buffers[1], (std::array<u8, 8>{})) << "bound but not written";
    EXPECT_EQ(key.write_masks[1], 0u);
    EXPECT_NE(key.color_buffers[3], (std::array<u8, 8>{}))
        << "beyond the attachment count the description stays";
    EXPECT_EQ(key.write_masks[3], 0u);
}

TEST(GraphicsKeyRules, MotionTargetIsAttachmentSeven) {
    Draw draw;
    draw[CbColorControl] = ColorOutputOn;
    for (u32 n = 0; n < 5; ++n) {
        draw.ColorTarget(n);
    }
    // Outputs 0x1F are targets 0 to 4. The motion target adds bit 7, giving 0x9F, and the count
    // jumps to 8 although attachments 5 and 6 are not written.
    const GraphicsPipelineKey key = draw.Key(0x1F, true);
    EXPECT_EQ(key.mrt_mask, 0x9Fu);
    EXPECT_EQ(key.motion_target, 1u);
    EXPECT_EQ(key.num_color_attachments, 8u);
    // The first two bytes are one little-endian value: 14 | 7 << 6 is 0x1CE, stored as 0xCE and 1.
    // The bytes 4, 5, 6, 7 are the swizzle in its plain order. No register describes this target,
    // so the key code supplies the values itself.
    EXPECT_EQ(key.color_buffers[7], (std::array<u8, 8>{(14 | 7 << 6) & 0xFF, 1, 0, 4, 5, 6, 7, 0}));
    EXPECT_EQ(key.write_masks[7], 0xFu);
    EXPECT_EQ(key.color_samples[7], 1);
}

// If a register that no rule reads got into the key, equal draws would end up with different
// pipelines. Both the key and its hash are compared.
TEST(GraphicsKeyRules, UnreadRegisterLeavesTheKeyUnchanged) {
    Draw draw;
    draw[CbColorControl] = ColorOutputOn | 0xCC0000;
    draw.ColorTarget(0);
    draw.Depth();
    draw[DbDepthControl] = DepthTest | ZFunc(1);
    const GraphicsPipelineKey first = draw.Key(0x1);
    draw[PaScScreenScissorTl] = 0x00100010;
    EXPECT_EQ(draw.Key(0x1), first);
    EXPECT_EQ(draw.Key(0x1).Hash(), first.Hash());
}

TEST(GraphicsKeyRules, StageConfigurationsTheDeviceCannotRunAreRefused) {
    struct Case {
        u32 stages;
        KeyDeviceFeatures features;
        u32 gs_mode;
        u32 streamout;
        bool supported;
        const char* warning;
    };
    // Each lacks just one stage, so a refusal can be traced to it.
    const KeyDeviceFeatures no_geometry{true, false, true, true, true};
    const KeyDeviceFeatures no_tessellation{false, true, true, true, true};
    // Value 0x45 needs tessellation, 0xB0 needs geometry and 0xAD needs both; 0 needs neither.
    // Even with a geometry stage on the device, a set bit 21 in the GS mode or any streamout is
    // refused.
    const Case cases[] = {
        {0, no_geometry, 0, 0, true, nullptr},
        {0x45, AllFeatures, 0, 0, true, nullptr},
        {0x45, no_tessellation, 0, 0, false, nullptr},
        {0xB0, AllFeatures, 0, 0, true, nullptr},
        {0xB0, no_geometry, 0, 0, false, "Geometry shader stage unsupported, skipping"},
        {0xAD, no_tessellation, 0, 0, false, nullptr},
        {0xAD, no_geometry, 0, 0, false, "Geometry shader stage unsupported, skipping"},
        {0xB0, AllFeatures, 1u << 21, 0, false, "Geometry shader features unsupported, skipping"},
        {0xB0, AllFeatures, 0, 1, false, "Geometry shader features unsupported, skipping"},
        {0x3, AllFeatures, 0, 0, false, "unimplemented shader stage 3"},
    };
    for (const Case& c : cases) {
        Draw draw;
        draw[VgtShaderStagesEn] = c.stages;
        draw[VgtGsMode] = c.gs_mode;
        draw[VgtStrmoutConfig] = c.streamout;
        // Has to be in place before the call, since the warning is written during it.
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(Vulkan::StageConfigurationSupported(*draw.regs, c.features), c.supported)
            << std::hex << c.stages;
        const std::string log = capture.Text();
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        } else {
            // Reached by supported setups and by missing tessellation, which is refused without a
            // message.
            EXPECT_EQ(log.find("skipping"), std::string::npos) << log;
        }
    }
}

TEST(GraphicsKeyRules, MotionPositionBuffersHaveStride16AndAPlausibleSize) {
    struct Case {
        u32 stride;
        u32 records;
        u32 dword3;
        bool qualifies;
    };
    // The size is stride times records. It is neither a plain range nor a plain multiple: 864 is
    // 18 times 48 and still refused, while 656 is no multiple of 48 and accepted.
    const Case cases[] = {
        {16, 48, 0, true},          // 768 bytes
        {16, 54, 0, false},         // 864 bytes
        {16, 7, 0, false},          // 112 bytes: not a multiple of 48
        {16, 6, 0, true},           // 96 bytes
        {16, 3, 0, false},          // 48 bytes: too small
        {16, 41, 0, true},          // 656 bytes
        {16, 1024, 0, true},        // 16384 bytes
        {16, 1025, 0, false},       // too large
        {12, 64, 0, false},         // wrong stride
        {16, 48, 0x40000000, false} // not a buffer
    };
    for (const Case& c : cases) {
        // Lays out the descriptor by hand: address, stride from bit 16 of the second word, record
        // count, and a last word whose top two bits must be 0 for a buffer.
        const std::array<u32, 4> words{0x10000, c.stride << 16, c.records, c.dword3};
        AmdGpu::Buffer sharp;
        std::memcpy(&sharp, words.data(), sizeof(sharp));
        EXPECT_EQ(Vulkan::IsMotionPositionBuffer(sharp), c.qualifies)
            << c.stride << " x " << c.records;
    }
}

// Register files whose key-relevant fields are random, biased towards the
// values the rules single out.
class RandomDraw {
public:
    // The same seed yields the same number sequence, since the standard fixes the output of
    // mt19937.
    explicit RandomDraw(u32 seed) : random{seed} {}

    // Returns the next register file and puts the same registers into `listed` as the inside of a
    // JSON object, ready for the line that the model reads.
    Draw Next(std::string& listed) {
        Draw draw;
        values.clear();
        // One step fills both the register file and the text, so the model cannot be given other
        // values than the key code. DbZInfo with value 5 is listed as "40976": 5.
        const auto set = [&](u32 index, u32 value) {
            draw[index] = value;
            values += fmt::format("{}\"{}\": {}", values.empty() ? "" : ", ", index, value);
        };
        set(DbZInfo, Pick(16) | Pick(2) << 20);
        set(DbZReadBase, Pick(3) == 0 ? 0 : 0x100);
        set(DbStencilInfo, Pick(2));
        set(DbStencilReadBase, Pick(3) == 0 ? 0 : 0x200);
        set(DbDepthControl, Word() & (Pick(2) ? 0xFFFFFFFF : 0xC00000FF));
        set(DbRenderOverride, Word() & (1u << 16 | 3u << 19 | 0xFu << 27));
        set(DbRenderControl, Word() & 0x10);
        set(DbStencilControl, Pick(3) == 0 ? Word() & 0xFFFFFF : 0);
        set(DbStencilRefMask, Pick(2) ? Word() : 0);
        set(DbStencilRefMaskBf, Pick(2) ? Word() : 0);
        set(CbColorControl, (Pick(3) == 0 ? 0 : 1 + Pick(7)) << 4 | Pick(256) << 16);
        set(CbTargetMask, Word() & (Pick(2) ? 0xFFFFFFFF : 0xF0F0F0F));
        set(CbShaderMask, Word());
        set(SpiShaderColFormat, Word());
        set(PaClClipCntl, Word() & (1u << 16 | 1u << 19 | 3u << 26));
        set(PaSuScModeCntl, Word() & (0xFu << 3 | 1u << 19));
        set(VgtPrimitiveType, Pick(32));
        set(VgtShaderStagesEn, std::array<u32, 4>{0, 0x45, 0xAD, 0xB0}[Pick(4)]);
        set(VgtLsHsConfig, Word());
        // Every format number from 0 to 22 except 15.
        constexpr std::array<u32, 22> Formats{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                              12, 13, 14, 16, 17, 18, 19, 20, 21, 22};
        for (u32 n = 0; n < 8; ++n) {
            // One target in four is left unbound, so that outputs without a target and targets
            // without an output both turn up often.
            const u32 base = CbColor0Base + CbColorStride * n;
            set(base, Pick(4) == 0 ? 0 : 0x4000 + n);
            set(base + 4, Formats[Pick(Formats.size())] << 2 | Pick(8) << 8 | Pick(4) << 11 |
                              Pick(2) << 16);
            set(base + 5, Pick(4) << 15);
            set(CbBlend0Control + n, Word());
        }
        listed = values;
        return draw;
    }
    // Gives 0 to count - 1 and uses up one number of the sequence; `count` must not be 0. The
    // draws for outputs, motion and features use it too, so an added call changes all later cases.
    u32 Pick(u32 count) {
        return static_cast<u32>(random() % count);
    }

private:
    u32 Word() {
        return static_cast<u32>(random());
    }

    std::mt19937 random;
    std::string values;
};

TEST(GraphicsKeyRules, MatchesTheIndependentModelOverRandomRegisterFiles) {
    // Also searched for in the model's closing message, so the model must have seen every case and
    // not just exited cleanly.
    constexpr u32 Cases = 3000;
    ZyrnTest::TempDir dir;
    const std::string path = (dir.Path() / "keys.jsonl").string();
    {
        // The inner scope closes the file, which flushes it, before the model is started on it.
        std::ofstream out(path);
        RandomDraw generator{0x5eed};
        for (u32 i = 0; i < Cases; ++i) {
            std::string registers;
            const Draw draw = generator.Next(registers);
            const auto outputs = static_cast<u8>(generator.Pick(256));
            const bool motion = generator.Pick(4) == 0;
            const KeyDeviceFeatures features{true, true, true, generator.Pick(2) == 1,
                                             generator.Pick(2) == 1};
            const GraphicsPipelineKey key = draw.Key(outputs, motion, features);
            std::string hex;
            // Dumps the key's bytes in memory order, two hex digits each, so the model checks the
            // exact layout including any padding and not just field values.
            for (const u8 byte : std::span{reinterpret_cast<const u8*>(&key), sizeof(key)}) {
                hex += fmt::format("{:02x}", byte);
            }
            out << fmt::format(
                "{{\"regs\": {{{}}}, \"outputs\": {}, \"motion\": {}, \"nv\": {}, "
                "\"amd\": {}, \"key\": \"{}\"}}\n",
                registers, outputs, motion, features.nv_mixed_samples,
                features.amd_mixed_samples, hex);
        }
    }
    // Error output is joined to normal output, so a Python traceback or a missing interpreter
    // shows up in the failure text.
    const std::string command =
        fmt::format("python3 {} {} 2>&1",
                    ZyrnTest::SourcePath("tests/video_core/renderer_vulkan/graphics_key_model.py"),
                    path);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        // fgets returns at most 511 characters at a time; longer lines arrive in pieces and are
        // simply joined again.
        output += chunk.data();
    }
    // Closing the pipe waits for the model to exit. Zero means it ran and found no mismatch; the
    // collected output is printed otherwise.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find(fmt::format("{} keys match the model", Cases)), std::string::npos)
        << output;
}

// Compares Hash() with the xxhsum tool over the raw bytes of the key, which must therefore be
// installed where the test runs.
TEST(GraphicsKeyHash, IsXxh3Of352Bytes) {
    ZyrnTest::TempDir dir;
    std::mt19937 random{7};
    for (u32 round = 0; round < 4; ++round) {
        GraphicsPipelineKey key;
        auto* bytes = reinterpret_cast<u8*>(&key);
        for (std::size_t i = 0; i < sizeof(key); ++i) {
            // Round 0 hashes an all-zero key and the other three random bytes. Writing through the
            // byte pointer also covers any padding, so nothing is left undefined.
            bytes[i] = round == 0 ? 0 : static_cast<u8>(random());
        }
        const std::string path = (dir.Path() / fmt::format("key{}.bin", round)).string();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when the tool opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes),
                                                    sizeof(key));
        FILE* pipe = popen(fmt::format("xxhsum -H3 {}", path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::array<char, 256> line{};
        ASSERT_NE(std::fgets(line.data(), line.size(), pipe), nullptr);
        ASSERT_EQ(pclose(pipe), 0);
        // "XXH3 (<path>) = <16 hex digits>"
        const std::string text = line.data();
        // Searches from the end, so an equals sign inside the path cannot be taken for the
        // separator.
        const std::size_t equals = text.rfind("= ");
        ASSERT_NE(equals, std::string::npos) << text;
        // Skips the two characters of "= " and reads the digits as base 16; strtoull stops at the
        // line break.
        EXPECT_EQ(std::strtoull(text.c_str() + equals + 2, nullptr, 16), key.Hash()) << text;
        // The std::hash specialisation must agree with Hash(), as hash containers go through it.
        EXPECT_EQ(std::hash<GraphicsPipelineKey>{}(key), key.Hash());
    }
}

} // namespace vk_pipeline_key_test
