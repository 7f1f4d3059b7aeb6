// Guest image instructions rewritten by resource patching, emitted and run
// on lavapipe under the validation layers, against a GLSL shader doing the
// same samples, texel fetches and storage reads and writes over the same
// images (image_paths.comp, whose results follow the order of the tables
// here). One table per path; each case is one guest instruction in its own
// shader, with its T#, S# and flags.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/fill_multisample_comp.h"
#include "shader_recompiler/backend/spirv/image_paths_comp.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "video_core/amdgpu/resource.h"

namespace lowered_images_device_test {

using namespace Shader;
using AmdGpu::ImageType;

// Matches the Format32_32_32_32 Float default of Tsharp, so the guest descriptor and the device
// image agree and the values of TexelValue arrive without rounding.
constexpr vk::Format Texels = vk::Format::eR32G32B32A32Sfloat;
// Level 0 is 16 by 8 and level 1 is 8 by 4. The cube cases bind a 2D array view of the same image,
// so its faces need not be square as a Vulkan cube view would demand.
constexpr u32 Width2D = 16;
constexpr u32 Height2D = 8;
constexpr u32 Layers2D = 12; // two cubes
constexpr u32 Width1D = 16;
constexpr u32 Layers1D = 4;
constexpr u32 Side3D = 8;
constexpr u32 Depth3D = 4;
constexpr u32 StorageSide = 8;
constexpr u32 MsSide = 8;
constexpr u32 MsSamples = 4;
// Each case's result sits at its own aligned place of the result buffer.
constexpr u32 ResultStrideWords = 64;
// Bits of S# word 0. A case puts them in sampler_word0, and EmitCase copies that to user data 8,
// where patching finds them; the Vulkan sampler bound at run time is the same for each case.
constexpr u32 ForceUnnormalized = 1u << 15;
constexpr u32 ForceDegamma = 1u << 20;

// The views a case's image binding can take.
enum class Slot {
    T1D,
    T1DArray,
    T2D,
    T2DArray,
    T3D,
    T2DMs,
    // IsStorage compares against this value, so sampled slots go above it and storage slots from
    // here on.
    R8,
    // Bound as an integer view, because Vulkan has no 32-bit normalised format; the module
    // converts between the integer and the float itself.
    R32,
    // The three Out slots have two device images each: copy 0 is written by the GLSL shader, copy
    // 1 by the case's module.
    Rgba8Out,
    R32Out,
    Rgba8PartialOut,
};

// Relies on the order of the enumerators. The answer decides in RunCase between a storage image
// descriptor and a sampled image with a sampler.
constexpr bool IsStorage(Slot slot) {
    return slot >= Slot::R8;
}

// Builds a T# whose size fields hold the value minus one, so width 16 is stored as 15 and a zero
// size would wrap. Selects 4 to 7 name channels x to w, while 0 and 1 are the constants zero and
// one.
AmdGpu::Image Tsharp(ImageType type, u32 width, u32 height, u32 levels, u32 depth = 1,
                     AmdGpu::DataFormat format = AmdGpu::DataFormat::Format32_32_32_32,
                     AmdGpu::NumberFormat number = AmdGpu::NumberFormat::Float,
                     std::array<u32, 4> selects = {4, 5, 6, 7}) {
    AmdGpu::Image image{};
    // No texel is looked up through this address: RunCase binds a device view chosen by the case's
    // slot.
    image.base_address = 0x1000;
    image.type = static_cast<u64>(type);
    image.data_format = static_cast<u64>(format);
    image.num_format = static_cast<u64>(number);
    image.width = width - 1;
    image.height = height - 1;
    // For arrays this field carries the layer count and for cubes the number of cubes, so the cube
    // cases pass 2 for an image of 12 layers.
    image.depth = depth - 1;
    image.last_level = levels - 1;
    image.dst_sel_x = selects[0];
    image.dst_sel_y = selects[1];
    image.dst_sel_z = selects[2];
    image.dst_sel_w = selects[3];
    return image;
}

AmdGpu::Image Tsharp2D() {
    return Tsharp(ImageType::Color2D, Width2D, Height2D, 2);
}

// One guest instruction's program: T# in user data 0 to 7, S# in 8 to 11.
class Guest {
public:
    explicit Guest(IR::IREmitter& ir_) : ir{ir_} {}

    // The descriptor words are read from user data registers and not given as immediates, so
    // resource discovery has to trace them back to their source as it would in a guest shader.
    IR::Value Handle() {
        return ir.ImageHandle(Words(0), Words(4));
    }
    // Packs the address words as the guest instruction orders them: offsets or derivatives first,
    // then coordinates, then the LOD. Short addresses are padded with zeros to 13 words, passed as
    // three groups of four and a last single word; anything beyond 13 would be cut off.
    IR::Value Sample(IR::TextureInstInfo flags, std::vector<f32> address) {
        address.resize(13, 0.0f);
        std::array<IR::Value, 13> c;
        for (u32 k = 0; k < 13; ++k) {
            c[k] = ir.Imm32(address[k]);
        }
        const auto group = [&](u32 first) {
            return ir.CompositeConstruct(c[first], c[first + 1], c[first + 2], c[first + 3]);
        };
        return ir.ImageSampleRaw(Handle(), Words(8), group(0), group(4), group(8), c[12], flags);
    }
    IR::Value Body(std::array<u32, 4> body) {
        return ir.CompositeConstruct(ir.Imm32(body[0]), ir.Imm32(body[1]), ir.Imm32(body[2]),
                                     ir.Imm32(body[3]));
    }
    // The level and the sample index are not separate arguments: they travel in the body after the
    // coordinates, and the flags and the T# type tell patching how to take them. A body of {3, 2,
    // 1, 0} with the lod flag is texel (3, 2) of level 1.
    IR::Value Read(std::array<u32, 4> body, IR::TextureInstInfo flags = {}) {
        return ir.ImageRead(Handle(), Body(body), {}, {}, flags);
    }
    void Write(std::array<u32, 4> body, std::array<f32, 4> value) {
        ir.ImageWrite(Handle(), Body(body), {}, {},
                      ir.CompositeConstruct(ir.Imm32(value[0]), ir.Imm32(value[1]),
                                            ir.Imm32(value[2]), ir.Imm32(value[3])),
                      {});
    }

private:
    // Gathers four consecutive registers, so Words(4) is registers 4 to 7, the upper half of the
    // T#, and Words(8) is the S#.
    IR::Value Words(u32 first) {
        return ir.CompositeConstruct(ir.GetUserData(static_cast<IR::ScalarReg>(first)),
                                     ir.GetUserData(static_cast<IR::ScalarReg>(first + 1)),
                                     ir.GetUserData(static_cast<IR::ScalarReg>(first + 2)),
                                     ir.GetUserData(static_cast<IR::ScalarReg>(first + 3)));
    }

    // Only borrowed: the emitter has to outlive the Guest, and both live on the stack of EmitCase.
    IR::IREmitter& ir;
};

// The T# is what the guest claims and the slot is what the device binds, and nothing checks that
// they fit. A cube T#, for example, has to be paired with the 2D array slot.
struct Case {
    std::string name;
    AmdGpu::Image image;
    Slot slot;
    // Emits the guest instruction; returns its result, or nothing for a write.
    std::function<IR::Value(Guest&)> build;
    u32 sampler_word0 = 0;
};

// Lets a table entry set bit-fields inside an expression, starting from all flags clear.
IR::TextureInstInfo Flags(const std::function<void(IR::TextureInstInfo&)>& set) {
    IR::TextureInstInfo flags{};
    set(flags);
    return flags;
}

const IR::TextureInstInfo LevelZero = Flags([](auto& f) { f.level_zero = 1; });

// Results 0 to 12 of the reference. The position in the table is the only link to the GLSL shader,
// so a case added, removed or moved here needs the same change there and in the First constants
// below.
std::vector<Case> SampleCases() {
    // The returned closure captures by value, since it runs in EmitCase long after this function's
    // locals are gone.
    const auto sample = [](IR::TextureInstInfo flags, std::vector<f32> address) {
        return [=](Guest& g) { return g.Sample(flags, address); };
    };
    const AmdGpu::Image cube = Tsharp(ImageType::Cube, Width2D, Height2D, 1, 2);
    const AmdGpu::Image array2d = Tsharp(ImageType::Color2DArray, Width2D, Height2D, 1, Layers2D);
    const AmdGpu::Image image3d = Tsharp(ImageType::Color3D, Side3D, Side3D, 1, Depth3D);
    const AmdGpu::Image image1d = Tsharp(ImageType::Color1D, Width1D, 1, 2);
    const AmdGpu::Image array1d = Tsharp(ImageType::Color1DArray, Width1D, 1, 1, Layers1D);
    // Takes the flags by value, so the shared LevelZero constant stays without the array bit.
    const auto da = [](IR::TextureInstInfo flags) {
        flags.da = 1;
        return flags;
    };
    // The unnormalised (4.8, 2.4) is (0.3, 0.3) over 16 by 8 texels. The packed offsets 0x3E01
    // hold six-bit signed fields a byte apart: the low one is 1, the next is 0x3E, or 62 - 64 =
    // -2. The cube's third coordinate counts eight per cube, so 10 is 1 * 8 + 2, face 2 of layer
    // 1.
    return {
        {"2D at level zero", Tsharp2D(), Slot::T2D, sample(LevelZero, {0.3f, 0.6f})},
        {"2D at LOD 0.5", Tsharp2D(), Slot::T2D,
         sample(Flags([](auto& f) { f.lod = 1; }), {0.3f, 0.6f, 0.5f})},
        {"2D unnormalised by the instruction", Tsharp2D(), Slot::T2D,
         sample(Flags([](auto& f) { f.level_zero = f.unorm = 1; }), {4.8f, 2.4f})},
        {"2D unnormalised by the S#", Tsharp2D(), Slot::T2D, sample(LevelZero, {7.3f, 1.1f}),
         ForceUnnormalized},
        {"2D with texel offsets (1, -2)", Tsharp2D(), Slot::T2D,
         sample(Flags([](auto& f) { f.level_zero = f.offsets = 1; }),
                {std::bit_cast<f32>(0x3E01u), 0.4f, 0.45f})},
        {"2D gather of component 1", Tsharp2D(), Slot::T2D,
         sample(Flags([](auto& f) {
                    // A gather returns one component of four neighbouring texels instead of four
                    // components of one filtered texel, so the component has to be named.
                    f.gather = 1;
                    f.gather_component = 1;
                }),
                {0.4f, 0.45f})},
        {"2D with derivatives", Tsharp2D(), Slot::T2D,
         sample(Flags([](auto& f) { f.derivatives = 1; }), {0.1f, 0.0f, 0.0f, 0.2f, 0.3f, 0.6f})},
        {"cube face 2 of layer 1", cube, Slot::T2DArray, sample(LevelZero, {1.5f, 1.5f, 10.0f})},
        {"2D array layer 3", array2d, Slot::T2DArray, sample(da(LevelZero), {0.7f, 0.2f, 3.0f})},
        {"3D", image3d, Slot::T3D, sample(LevelZero, {0.3f, 0.55f, 0.6f})},
        {"1D at LOD 1", image1d, Slot::T1D,
         sample(Flags([](auto& f) { f.lod = 1; }), {0.35f, 1.0f})},
        {"1D array layer 2", array1d, Slot::T1DArray, sample(da(LevelZero), {0.35f, 2.0f})},
        {"2D forced degamma", Tsharp2D(), Slot::T2D, sample(LevelZero, {0.3f, 0.6f}),
         ForceDegamma},
    };
}

// Results 13 to 19 of the reference. Coordinates are whole texels, so no filtering is involved and
// the results can be compared exactly.
std::vector<Case> FetchCases() {
    const auto read = [](std::array<u32, 4> body, IR::TextureInstInfo flags = {}) {
        return [=](Guest& g) { return g.Read(body, flags); };
    };
    const IR::TextureInstInfo lod = Flags([](auto& f) { f.lod = 1; });
    const IR::TextureInstInfo da = Flags([](auto& f) { f.da = 1; });
    // With the lod flag the level follows the coordinates: {7, 1} for the 1D image is x = 7 of
    // level 1, the last texel of a level 8 wide. With da, or for a cube, the same place holds the
    // layer or slice.
    return {
        {"2D at level 1", Tsharp2D(), Slot::T2D, read({3, 2, 1, 0}, lod)},
        {"2D", Tsharp2D(), Slot::T2D, read({5, 6, 0, 0})},
        {"2D array layer 7",
         Tsharp(ImageType::Color2DArray, Width2D, Height2D, 1, Layers2D), Slot::T2DArray,
         read({3, 4, 7, 0}, da)},
        {"cube slice 9", Tsharp(ImageType::Cube, Width2D, Height2D, 1, 2), Slot::T2DArray,
         read({6, 1, 9, 0})},
        {"3D", Tsharp(ImageType::Color3D, Side3D, Side3D, 1, Depth3D), Slot::T3D,
         read({1, 2, 3, 0})},
        {"1D at level 1", Tsharp(ImageType::Color1D, Width1D, 1, 2), Slot::T1D,
         read({7, 1, 0, 0}, lod)},
        {"1D array layer 2", Tsharp(ImageType::Color1DArray, Width1D, 1, 1, Layers1D),
         Slot::T1DArray, read({5, 2, 0, 0}, da)},
    };
}

// The two reads are results 20 and 21 of the reference. The writes have no result there; their
// images are compared instead.
std::vector<Case> StorageCases() {
    using enum AmdGpu::DataFormat;
    constexpr auto Unorm = AmdGpu::NumberFormat::Unorm;
    // A read of a storage view: the same T# is written elsewhere, at (0, 0).
    const auto read = [](std::array<u32, 4> body) {
        return [=](Guest& g) {
            // The write after this read is what makes the image a storage one. The reads in
            // FetchCases have no such write and use sampled views, while RunCase offers these
            // slots a storage descriptor.
            const IR::Value texel = g.Read(body);
            // Texel (0, 0) is none of the texels read, (5, 3) and (2, 6), so zeroing it cannot
            // change a result.
            g.Write({0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f});
            return texel;
        };
    };
    const auto write = [](std::array<f32, 4> value) {
        return [=](Guest& g) {
            g.Write({2, 3, 0, 0}, value);
            // The empty value tells EmitCase to emit no extracts and no result store.
            return IR::Value{};
        };
    };
    const auto storage = [&](AmdGpu::DataFormat format, std::array<u32, 4> selects) {
        return Tsharp(ImageType::Color2D, StorageSide, StorageSide, 1, 1, format, Unorm, selects);
    };
    // Four different values, so a channel stored in the wrong place changes the image contents.
    const std::array<f32, 4> value{0.1f, 0.4f, 0.6f, 0.9f};
    // The first read takes x and w from the texel and its y and z from the constants one and zero.
    // In the write of 0.25 to the 32-bit image the stored integer is about a quarter of the range,
    // near 0x40000000. The partial write's selects name only channels x and y, swapped; its last
    // two are constants.
    return {
        {"8-bit read through selects (x, 1, 0, w)", storage(Format8, {4, 1, 0, 7}), Slot::R8,
         read({5, 3, 0, 0})},
        {"32-bit unsigned normalised read", storage(Format32, {4, 5, 6, 7}), Slot::R32,
         read({2, 6, 0, 0})},
        {"write through reversed selects", storage(Format8_8_8_8, {7, 6, 5, 4}), Slot::Rgba8Out,
         write(value)},
        {"32-bit unsigned normalised write", storage(Format32, {4, 5, 6, 7}), Slot::R32Out,
         write({0.25f, 0.0f, 0.0f, 0.0f})},
        {"write through selects naming two channels", storage(Format8_8_8_8, {5, 4, 0, 1}),
         Slot::Rgba8PartialOut, write(value)},
    };
}

// Multisample views: samples of normalised and unnormalised coordinates
// become reads of sample 0 of the texel they fall in; reads take the sample
// index after the coordinates, and a level-0 _mip read after the level.
std::vector<Case> MultisampleCases() {
    AmdGpu::Image image = Tsharp(ImageType::Color2DMsaa, MsSide, MsSide, 1);
    // Replaces the level count that Tsharp put here: a multisample T# uses the field for the
    // sample count, and 1 << 2 is 4.
    image.last_level = 2; // log2 of the sample count
    const auto sample = [](IR::TextureInstInfo flags, std::vector<f32> address) {
        return [=](Guest& g) { return g.Sample(flags, address); };
    };
    const auto read = [](std::array<u32, 4> body, IR::TextureInstInfo flags = {}) {
        return [=](Guest& g) { return g.Read(body, flags); };
    };
    // On the 8 by 8 image the normalised (0.3, 0.6) scales to (2.4, 4.8) and falls in texel (2,
    // 4), and the unnormalised (3.7, 2.2) falls in texel (3, 2). The body {5, 1, 3, 0} is sample 3
    // of texel (5, 1); with the lod flag, {6, 2, 0, 2} is level 0, then sample 2, of texel (6, 2).
    return {
        {"sample of normalised coordinates", image, Slot::T2DMs,
         sample(LevelZero, {0.3f, 0.6f})},
        {"sample of unnormalised coordinates", image, Slot::T2DMs,
         sample(Flags([](auto& f) { f.level_zero = f.unorm = 1; }), {3.7f, 2.2f})},
        {"read of sample 3", image, Slot::T2DMs, read({5, 1, 3, 0})},
        {"level-0 _mip read of sample 2", image, Slot::T2DMs,
         read({6, 2, 0, 2}, Flags([](auto& f) { f.lod = 1; }))},
    };
}

// The module of one case: patched as the driver patches, the result stored
// to the result buffer (binding 0), the image at binding 1, the sampler at 2.
std::vector<u32> EmitCase(const Case& c) {
    ZyrnTest::ShaderProgram shader;
    // Words 0 to 7 take the T#, word 8 the first S# word; the other S# words stay zero. This has
    // to be in place before the passes run, as they work from the descriptors' contents.
    std::vector<u32> user_data(16, 0);
    const std::array<u32, 8> words = ZyrnTest::ImageWords(c.image);
    std::copy(words.begin(), words.end(), user_data.begin());
    user_data[8] = c.sampler_word0;
    shader.info.user_data = user_data;
    IR::Block* const block = shader.NewBlock();
    IR::IREmitter ir{*block};
    Guest guest{ir};
    const IR::Value result = c.build(guest);
    // Users of the result, which patching redirects to its replacement.
    std::array<IR::Value, 4> components;
    // For a write the result is empty, so the loop does not run and the components stay unused.
    // Otherwise the extracts must exist before patching, or nothing would refer to the replaced
    // instruction's result.
    for (u32 i = 0; i < 4 && !result.IsEmpty(); ++i) {
        components[i] = ir.CompositeExtract(result, i);
    }
    shader.program.post_order_blocks = {block};
    const Profile profile = ZyrnTest::LavapipeProfile();
    // Discovery records the resource uses first and patching then rewrites them, so the two have
    // to run in this order on the same program.
    const Optimization::ResourceDiscoveryList records =
        Optimization::ResourceDiscoverPass(shader.program, profile);
    Optimization::ResourcePatchingPass(shader.info, records, profile);
    // The image is expected at binding 1, which holds only if the module has one. In the storage
    // reads, the read and the write of the same T# therefore have to end up as a single image.
    EXPECT_EQ(shader.info.images.size(), 1u) << c.name;
    // Added after patching, as it belongs to the test and not to the guest program. It is the only
    // buffer, so it has index 0, which the store below names, and it comes before the image in the
    // bindings.
    BufferResource results{};
    results.sharp_dwords = {0x100000, 0, 0x10000, 0};
    results.type_mask = IR::Type::F32;
    results.written = true;
    EXPECT_TRUE(shader.info.buffers.push_back(results));
    if (!result.IsEmpty()) {
        const IR::Value texel = ir.CompositeConstruct(components);
        // Stores the four components as 16 bytes from the start of the buffer, which is where
        // RunCase reads them.
        ir.StoreBufferF32(4, ir.Imm32(0u), ir.Imm32(0u), texel, {});
    }
    shader.AddBlockNode(block);
    shader.AddNode(IR::AbstractSyntaxNode::Type::Return);
    // Dead code goes first, so that the collected shader info describes the instructions that
    // remain.
    Optimization::DeadCodeEliminationPass(shader.program);
    Optimization::CollectShaderInfoPass(shader.program, profile);
    return shader.EmitChecked(profile);
}

// The float texels of the sampled images: distinct per coordinate, layer
// and level.
std::array<f32, 4> TexelValue(u32 level, u32 layer, u32 x, u32 y, u32 z) {
    // Texel (3, 2) of level 1, layer 0 is (4/16 + 1, 3/8, 0.25, 1.5), or (1.25, 0.375, 0.25, 1.5).
    // Each sum is exact in a float, which lets the fetch tests ask for equality. The steps of 1
    // per level and 2 per slice keep the ranges of x and y from overlapping.
    return {static_cast<f32>(x + 1) / 16.0f + static_cast<f32>(level),
            static_cast<f32>(y + 1) / 8.0f + 2.0f * static_cast<f32>(z),
            static_cast<f32>(layer) + 0.25f, 0.5f + static_cast<f32>(level)};
}

// Makes the images and runs the GLSL reference anew for each test, then runs each case as a module
// of its own and compares. Since the images are rebuilt, a storage write in one test cannot reach
// another.
class ImagePathsOnDevice : public ZyrnTest::ComputeOnDeviceTest {
protected:
    void SetUp() override {
        ComputeOnDeviceTest::SetUp();
        // A fatal failure or a skip in the base only ends the base's own function, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        MakeImages();
        RunReference();
    }

    // Everything made on the device goes before the device does.
    void TearDown() override {
        // Views go before the images they were made from.
        view1d.reset();
        view2d.reset();
        sampler.reset();
        // Each DeviceImage member has to be listed: one left out would be destroyed with the
        // fixture object, after the base has torn down the device.
        for (DeviceImage* image : {&image1d, &image2d, &image3d, &ms, &r8, &r32, &rgba8_out[0],
                                   &rgba8_out[1], &r32_out[0], &r32_out[1],
                                   &rgba8_partial_out[0], &rgba8_partial_out[1]}) {
            *image = {};
        }
        reference = {};
        ComputeOnDeviceTest::TearDown();
    }

    // Covers the first levels and layers, counted from zero.
    vk::UniqueImageView View(vk::Image image, vk::ImageViewType type, vk::Format format,
                             u32 levels, u32 layers) {
        auto [result, view] = GetInstance().GetDevice().createImageViewUnique(
            {{}, image, type, format, {}, {vk::ImageAspectFlagBits::eColor, 0, levels, 0, layers}});
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and fits only void
        // functions.
        EXPECT_EQ(result, vk::Result::eSuccess);
        // The move is needed: a structured binding is not moved implicitly on return, and the
        // unique handle cannot be copied.
        return std::move(view);
    }

    void MakeImages() {
        const vk::Device device = GetInstance().GetDevice();
        const auto sampled = vk::ImageUsageFlagBits::eSampled;
        const auto storage = vk::ImageUsageFlagBits::eStorage;
        image1d = MakeImage({{}, vk::ImageType::e1D, Texels, {Width1D, 1, 1}, 2, Layers1D,
                             vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, sampled},
                            vk::ImageViewType::e1DArray);
        // The image's own view spans its 4 layers as an array. A plain 1D view must have exactly
        // one layer, so it needs this second view, which keeps both levels; the 2D image gets the
        // same treatment.
        view1d = View(*image1d.image, vk::ImageViewType::e1D, Texels, 2, 1);
        image2d = MakeImage({{}, vk::ImageType::e2D, Texels, {Width2D, Height2D, 1}, 2, Layers2D,
                             vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, sampled},
                            vk::ImageViewType::e2DArray);
        view2d = View(*image2d.image, vk::ImageViewType::e2D, Texels, 2, 1);
        image3d = MakeImage({{}, vk::ImageType::e3D, Texels, {Side3D, Side3D, Depth3D}, 1, 1,
                             vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, sampled},
                            vk::ImageViewType::e3D);
        // Storage usage is for the shader that fills it, sampled usage for the cases that read it.
        ms = MakeImage({{}, vk::ImageType::e2D, Texels, {MsSide, MsSide, 1}, 1, 1,
                        vk::SampleCountFlagBits::e4, vk::ImageTiling::eOptimal, sampled | storage},
                       vk::ImageViewType::e2D);
        r8 = MakeImage(vk::Format::eR8Unorm, StorageSide, StorageSide, 1, storage);
        r32 = MakeImage(vk::Format::eR32Uint, StorageSide, StorageSide, 1, storage);
        // Identical pairs: index 0 for the reference, index 1 for the cases.
        for (u32 i = 0; i < 2; ++i) {
            rgba8_out[i] =
                MakeImage(vk::Format::eR8G8B8A8Unorm, StorageSide, StorageSide, 1, storage);
            r32_out[i] = MakeImage(vk::Format::eR32Uint, StorageSide, StorageSide, 1, storage);
            rgba8_partial_out[i] =
                MakeImage(vk::Format::eR8G8B8A8Unorm, StorageSide, StorageSide, 1, storage);
        }
        // One sampler serves every sampled case. It expects normalised coordinates, so
        // unnormalised ones have to be scaled in the shader. Linear filtering between levels makes
        // LOD 0.5 an even blend of levels 0 and 1, and a maximum LOD of 4 leaves level 1
        // reachable.
        auto [sampler_result, made_sampler] = device.createSamplerUnique(
            {{}, vk::Filter::eLinear, vk::Filter::eLinear, vk::SamplerMipmapMode::eLinear,
             vk::SamplerAddressMode::eClampToEdge, vk::SamplerAddressMode::eClampToEdge,
             vk::SamplerAddressMode::eClampToEdge, 0.0f, false, 1.0f, false,
             vk::CompareOp::eNever, 0.0f, 4.0f});
        ASSERT_EQ(sampler_result, vk::Result::eSuccess);
        sampler = std::move(made_sampler);

        // Texel data, level by level, layers together.
        std::vector<u32> words;
        // Grouped by image, so that each image is uploaded once with the regions of all its
        // levels.
        std::map<vk::Image, std::vector<vk::BufferImageCopy>> copies;
        const vk::ImageAspectFlags color = vk::ImageAspectFlagBits::eColor;
        const auto add_float = [&](vk::Image image, u32 level, u32 layers, u32 w, u32 h, u32 d) {
            // The region is recorded before its words are added, because its offset is the current
            // end of the data. The first 2D region starts at byte 1024, after 16 * 4 texels of 4
            // words. Row length and image height 0 mean tightly packed.
            copies[image].push_back({words.size() * sizeof(u32), 0, 0, {color, level, 0, layers},
                                     {0, 0, 0}, {w, h, d}});
            // A buffer copy expects x to vary fastest, then y, then z, then the layer; another
            // nesting would put the values at the wrong texels.
            for (u32 layer = 0; layer < layers; ++layer) {
                for (u32 z = 0; z < d; ++z) {
                    for (u32 y = 0; y < h; ++y) {
                        for (u32 x = 0; x < w; ++x) {
                            for (const f32 v : TexelValue(level, layer, x, y, z)) {
                                words.push_back(std::bit_cast<u32>(v));
                            }
                        }
                    }
                }
            }
        };
        // Each level halves the size but not the layer count, so level 1 is 8 wide in 1D and 8 by
        // 4 in 2D.
        for (u32 level = 0; level < 2; ++level) {
            add_float(*image1d.image, level, Layers1D, Width1D >> level, 1, 1);
            add_float(*image2d.image, level, Layers2D, Width2D >> level, Height2D >> level, 1);
        }
        add_float(*image3d.image, 0, 1, Side3D, Side3D, Depth3D);
        copies[*r8.image].push_back({words.size() * sizeof(u32), 0, 0, {color, 0, 0, 1},
                                     {0, 0, 0}, {StorageSide, StorageSide, 1}});
        // Four one-byte texels share a word, so 64 texels take 16 words.
        for (u32 i = 0; i < StorageSide * StorageSide / 4; ++i) {
            u32 word = 0;
            for (u32 b = 0; b < 4; ++b) {
                // Byte b of word i is texel 4 * i + b, counted row by row. Texel (5, 3) is number
                // 29 and gets 29 * 29 + 7 = 848, or 80 modulo 256. As 29 is odd, the 64 texels all
                // differ. The remainder is taken before the shift.
                word |= ((4 * i + b) * 29 + 7) % 256 << (8 * b);
            }
            words.push_back(word);
        }
        copies[*r32.image].push_back({words.size() * sizeof(u32), 0, 0, {color, 0, 0, 1},
                                      {0, 0, 0}, {StorageSide, StorageSide, 1}});
        for (u32 i = 0; i < StorageSide * StorageSide; ++i) {
            // The product wraps modulo 2^32, which is defined for unsigned values; the odd
            // multiplier keeps the 64 texels distinct and spreads them over the high bits as well.
            words.push_back(i * 0x9E3779B9u + 0x10000001u);
        }
        const MappedBuffer staging = MakeMappedBuffer(words.size());
        std::memcpy(staging.data, words.data(), words.size() * sizeof(u32));
        RunCommands([&](vk::CommandBuffer cmdbuf) {
            for (const auto& [image, regions] : copies) {
                Upload(cmdbuf, *staging.buffer, image, VK_REMAINING_MIP_LEVELS, regions);
            }
            // Both copies start from zero, so the texels a case does not write compare equal and a
            // stray write shows up as a difference.
            for (u32 i = 0; i < 2; ++i) {
                for (const vk::Image image :
                     {*rgba8_out[i].image, *r32_out[i].image, *rgba8_partial_out[i].image}) {
                    // The undefined old layout lets the previous contents be dropped, which is
                    // fine as the clear covers the whole image.
                    Transition(cmdbuf, image, 1, vk::ImageLayout::eUndefined,
                               vk::ImageLayout::eTransferDstOptimal,
                               vk::PipelineStageFlagBits::eTopOfPipe, {},
                               vk::PipelineStageFlagBits::eTransfer,
                               vk::AccessFlagBits::eTransferWrite);
                    cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                                           vk::ClearColorValue{std::array<u32, 4>{}},
                                           vk::ImageSubresourceRange{color, 0, 1, 0, 1});
                    // Storage access and the descriptors here use the general layout, and the
                    // barrier makes the clear finish before a shader reads or writes the image.
                    Transition(cmdbuf, image, 1, vk::ImageLayout::eTransferDstOptimal,
                               vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits::eTransfer,
                               vk::AccessFlagBits::eTransferWrite,
                               vk::PipelineStageFlagBits::eComputeShader,
                               vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite);
                }
            }
        });
        FillMultisample();
    }

    // Each sample of the multisample image gets its own value, written by a
    // shader: transfers cannot fill it.
    void FillMultisample() {
        const DescriptorSet set = MakeDescriptorSet(std::array{vk::DescriptorType::eStorageImage});
        const vk::DescriptorImageInfo info{{}, *ms.view, vk::ImageLayout::eGeneral};
        GetInstance().GetDevice().updateDescriptorSets(
            vk::WriteDescriptorSet{*set.set, 0, 0, vk::DescriptorType::eStorageImage, info}, {});
        const ComputePipeline pipeline = MakePipeline(fill_multisample_comp, *set.layout);
        ASSERT_TRUE(pipeline.pipeline);
        RunCommands([&](vk::CommandBuffer cmdbuf) {
            Transition(cmdbuf, *ms.image, 1, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                       vk::PipelineStageFlagBits::eTopOfPipe, {},
                       vk::PipelineStageFlagBits::eComputeShader,
                       vk::AccessFlagBits::eShaderWrite);
            Dispatch(cmdbuf, pipeline, *set.set);
            // Later dispatches read these samples in other submissions, so the shader writes have
            // to be made visible to compute reads.
            const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eShaderRead};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                   vk::PipelineStageFlagBits::eComputeShader, {}, written, {}, {});
        });
    }

    // The GLSL side, once for every table: results in table order, and the
    // written images of copy 0.
    void RunReference() {
        const vk::Device device = GetInstance().GetDevice();
        using enum vk::DescriptorType;
        // The position in this list is the binding number: 0 the results, 1 to 5 sampled images, 6
        // the sampler, 7 to 11 storage images, 12 the multisample image. It has to follow the
        // declarations of the GLSL shader.
        const DescriptorSet set = MakeDescriptorSet(std::array{
            eStorageBuffer, eSampledImage, eSampledImage, eSampledImage, eSampledImage,
            eSampledImage, eSampler, eStorageImage, eStorageImage, eStorageImage, eStorageImage,
            eStorageImage, eSampledImage});
        // Room for 64 results of four words; the tables use 26 of them: 13 samples, 7 fetches, 2
        // storage reads and 4 multisample cases.
        constexpr u32 ReferenceResults = 64;
        reference = MakeMappedBuffer(4 * ReferenceResults);
        const vk::DescriptorBufferInfo buffer_info{*reference.buffer, 0, VK_WHOLE_SIZE};
        const vk::DescriptorImageInfo sampler_info{*sampler, {}, {}};
        const auto image_info = [](vk::ImageView view) {
            return vk::DescriptorImageInfo{{}, view, vk::ImageLayout::eGeneral};
        };
        // Entry b - 1 belongs to binding b, with the sampler sixth. The writes below only point at
        // these infos, so they have to stay alive until updateDescriptorSets.
        const std::array<vk::DescriptorImageInfo, 10> images{
            image_info(*view1d),          image_info(*image1d.view),
            image_info(*view2d),          image_info(*image2d.view),
            image_info(*image3d.view),    sampler_info,
            image_info(*r8.view),         image_info(*r32.view),
            image_info(*rgba8_out[0].view), image_info(*r32_out[0].view)};
        const vk::DescriptorImageInfo partial_info = image_info(*rgba8_partial_out[0].view);
        std::vector<vk::WriteDescriptorSet> writes{
            {*set.set, 0, 0, eStorageBuffer, {}, buffer_info}};
        for (u32 b = 1; b <= 10; ++b) {
            const vk::DescriptorType type = b <= 5   ? eSampledImage
                                            : b == 6 ? eSampler
                                                     : eStorageImage;
            writes.push_back({*set.set, b, 0, type, images[b - 1]});
        }
        writes.push_back({*set.set, 11, 0, eStorageImage, partial_info});
        const vk::DescriptorImageInfo ms_info = image_info(*ms.view);
        writes.push_back({*set.set, 12, 0, eSampledImage, ms_info});
        device.updateDescriptorSets(writes, {});
        const ComputePipeline pipeline = MakePipeline(image_paths_comp, *set.layout);
        ASSERT_TRUE(pipeline.pipeline);
        RunCommands([&](vk::CommandBuffer cmdbuf) { Dispatch(cmdbuf, pipeline, *set.set); });
    }

    // The copy matters only for the three written slots; the others have one image and ignore it.
    vk::ImageView ViewOf(Slot slot, u32 copy) const {
        switch (slot) {
        case Slot::T1D:
            return *view1d;
        case Slot::T1DArray:
            return *image1d.view;
        case Slot::T2D:
            return *view2d;
        case Slot::T2DArray:
            return *image2d.view;
        case Slot::T3D:
            return *image3d.view;
        case Slot::T2DMs:
            return *ms.view;
        case Slot::R8:
            return *r8.view;
        case Slot::R32:
            return *r32.view;
        case Slot::Rgba8Out:
            return *rgba8_out[copy].view;
        case Slot::R32Out:
            return *r32_out[copy].view;
        case Slot::Rgba8PartialOut:
            return *rgba8_partial_out[copy].view;
        }
        return {};
    }

    // Runs the case's module over its image (copy 1 of a written one) and
    // returns its result.
    std::array<f32, 4> RunCase(const Case& c) {
        const std::vector<u32> code = EmitCase(c);
        if (code.empty()) {
            ADD_FAILURE() << c.name << ": no module";
            return {};
        }
        const vk::Device device = GetInstance().GetDevice();
        using enum vk::DescriptorType;
        const bool storage = IsStorage(c.slot);
        // The types mirror the module's bindings: buffer, image, then a sampler for sampled slots.
        // Fetch cases get the sampler too, though they do not filter.
        std::vector<vk::DescriptorType> types{eStorageBuffer,
                                              storage ? eStorageImage : eSampledImage};
        if (!storage) {
            types.push_back(eSampler);
        }
        const DescriptorSet set = MakeDescriptorSet(types);
        const MappedBuffer result = MakeMappedBuffer(ResultStrideWords);
        // A module that stores nothing leaves this pattern, a huge negative float, and not zeros
        // that might pass for a result. After a write case it simply stays and is ignored.
        std::fill(result.data, result.data + 4, 0xDEADBEEFu);
        const vk::DescriptorBufferInfo buffer_info{*result.buffer, 0, VK_WHOLE_SIZE};
        // Always copy 1, so a written image of the reference is left untouched.
        const vk::DescriptorImageInfo image_info{{}, ViewOf(c.slot, 1), vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{*sampler, {}, {}};
        std::vector<vk::WriteDescriptorSet> writes{
            {*set.set, 0, 0, eStorageBuffer, {}, buffer_info},
            {*set.set, 1, 0, types[1], image_info}};
        if (!storage) {
            writes.push_back({*set.set, 2, 0, eSampler, sampler_info});
        }
        device.updateDescriptorSets(writes, {});
        const ComputePipeline pipeline = MakePipeline(code, *set.layout);
        if (!pipeline.pipeline) {
            ADD_FAILURE() << c.name << ": no pipeline";
            return {};
        }
        RunCommands([&](vk::CommandBuffer cmdbuf) {
            Dispatch(cmdbuf, pipeline, *set.set);
            // Makes the shader's store visible to the host, which reads the mapped memory next.
            const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eHostRead};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                   vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
        });
        // Reads straight after RunCommands, so it counts on the submitted work being finished by
        // then.
        std::array<f32, 4> values;
        std::memcpy(values.data(), result.data, sizeof(values));
        return values;
    }

    // Checks each case of `cases` against the reference results from
    // `first` on.
    void CheckResults(const std::vector<Case>& cases, u32 first, f32 tolerance) {
        for (u32 i = 0; i < cases.size(); ++i) {
            const std::array<f32, 4> got = RunCase(cases[i]);
            for (u32 k = 0; k < 4; ++k) {
                // Result n occupies words 4 * n to 4 * n + 3. The fourth fetch case, with first 13
                // and i 3, is compared with words 64 to 67.
                const f32 expected = std::bit_cast<f32>(reference.data[(first + i) * 4 + k]);
                // A tolerance of zero asks for equal values, and a NaN fails with any tolerance.
                EXPECT_NEAR(got[k], expected, tolerance)
                    << cases[i].name << " component " << k;
            }
        }
    }

    // The words of texel (2, 3) and of the whole image of a written slot.
    std::vector<u32> Contents(vk::Image image) {
        // One word per texel, which fits because the written formats are all four bytes wide.
        const MappedBuffer buffer = MakeMappedBuffer(StorageSide * StorageSide);
        RunCommands([&](vk::CommandBuffer cmdbuf) {
            Download(cmdbuf, image, 1, *buffer.buffer,
                     {0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                      {StorageSide, StorageSide, 1}});
        });
        // Copies the words out, as the mapped buffer is released on return.
        return {buffer.data, buffer.data + StorageSide * StorageSide};
    }

    // Meant for the written slots only: any other slot would fall through to the partial image.
    vk::Image WrittenImage(Slot slot, u32 copy) const {
        switch (slot) {
        case Slot::Rgba8Out:
            return *rgba8_out[copy].image;
        case Slot::R32Out:
            return *r32_out[copy].image;
        default:
            return *rgba8_partial_out[copy].image;
        }
    }

    // Kept as members because descriptors refer to them throughout a test; TearDown releases them
    // by hand.
    DeviceImage image1d, image2d, image3d, ms, r8, r32;
    std::array<DeviceImage, 2> rgba8_out, r32_out, rgba8_partial_out;
    vk::UniqueImageView view1d, view2d;
    vk::UniqueSampler sampler;
    MappedBuffer reference;
};

// Running totals of the table sizes: 13 samples, then 7 fetches make 20, then 2 storage reads make
// 22. The GLSL shader stores its results in the same order.
constexpr u32 FirstFetch = 13;
constexpr u32 FirstStorageRead = 20;
constexpr u32 FirstMultisample = 22;

TEST_F(ImagePathsOnDevice, SamplesMatchGlsl) {
    const std::vector<Case> cases = SampleCases();
    ASSERT_EQ(cases.size(), FirstFetch);
    // Filtered results come from weights computed along two different paths, scaling of
    // coordinates included, so a small difference is allowed.
    CheckResults(cases, 0, 1e-5f);
}

TEST_F(ImagePathsOnDevice, TexelFetchesMatchGlsl) {
    const std::vector<Case> cases = FetchCases();
    ASSERT_EQ(cases.size(), FirstStorageRead - FirstFetch);
    CheckResults(cases, FirstFetch, 0.0f);
    // The reference reads what was uploaded: a texel of level 1 and one of
    // the 3D image, against the CPU's values.
    const auto reference_of = [&](u32 index) {
        std::array<f32, 4> values;
        std::memcpy(values.data(), reference.data + 4 * index, sizeof(values));
        return values;
    };
    // Guards against both sides agreeing on wrong data. Result 13 is texel (3, 2) of level 1, and
    // the fifth fetch is (1, 2, 3) of the 3D image, expected as (0.125, 6.375, 0.25, 0.5).
    EXPECT_EQ(reference_of(FirstFetch), TexelValue(1, 0, 3, 2, 0));
    EXPECT_EQ(reference_of(FirstFetch + 4), TexelValue(0, 0, 1, 2, 3));
}

TEST_F(ImagePathsOnDevice, StorageReadsAndWritesMatchGlsl) {
    std::vector<Case> reads;
    std::vector<Case> writes;
    // Splits the table by how a case is checked. The order among the reads is kept, as they are
    // matched to the reference by position.
    for (Case& c : StorageCases()) {
        (c.slot == Slot::R8 || c.slot == Slot::R32 ? reads : writes).push_back(std::move(c));
    }
    CheckResults(reads, FirstStorageRead, 0.0f);
    for (const Case& c : writes) {
        RunCase(c);
        // Compares all 64 texels bit for bit, so both the value at (2, 3) and the untouched rest
        // have to match.
        EXPECT_EQ(Contents(WrittenImage(c.slot, 1)), Contents(WrittenImage(c.slot, 0))) << c.name;
    }
}

TEST_F(ImagePathsOnDevice, MultisampleSamplesAndReadsMatchGlsl) {
    const std::vector<Case> cases = MultisampleCases();
    CheckResults(cases, FirstMultisample, 0.0f);
    // The reference reads what the fill wrote: sample 3 of texel (5, 1).
    std::array<f32, 4> read;
    // The read of sample 3 is the third multisample case, result 24. Its expected third component,
    // 3/8, goes with the sample index, so reading another sample would not pass unnoticed.
    std::memcpy(read.data(), reference.data + 4 * (FirstMultisample + 2), sizeof(read));
    EXPECT_EQ(read, (std::array<f32, 4>{6.0f / 8.0f, 2.0f / 8.0f, 3.0f / 8.0f, 1.0f / 8.0f}));
}

} // namespace lowered_images_device_test
