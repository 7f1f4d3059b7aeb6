// The shared images on a fake device: what they are created as, the memory
// type they take from a made-up memory table, and what each failure gives.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_shared_image.h"

namespace ZyrnTest {
namespace PortableSharedImageTests {

namespace Ffx = Vulkan::Ffx;
using namespace Vulkan::FfxPortable;

// These handles are only compared, never followed. They differ from each other so that the fakes
// notice a handle passed in the wrong place.
const VkDevice FakeDeviceHandle = reinterpret_cast<VkDevice>(0x1000);
const VkImage FakeImage = reinterpret_cast<VkImage>(0x2000);
const VkDeviceMemory FakeMemory = reinterpret_cast<VkDeviceMemory>(0x3000);
// GetRequirements reports this size and AllocateMemory expects to be asked for exactly it.
constexpr VkDeviceSize ImageBytes = 4096;

// What the fake device answers and what it was asked.
struct FakeDevice {
    VkResult create_result = VK_SUCCESS;
    VkResult allocate_result = VK_SUCCESS;
    VkResult bind_result = VK_SUCCESS;
    // All bits set lets the image live in every memory type unless a test narrows it.
    u32 memory_type_bits = ~0u;
    const char* missing = ""; // a function the device does not offer

    VkImageCreateInfo created{};
    // Stays at ~0u when no allocation was attempted, which the memory type test relies on.
    u32 allocated_type = ~0u;
    std::vector<std::string> calls;
};
// Global because the Vulkan entry points have no parameter through which a test could hand them
// its own state. Whoever changes it must do so before the call under test.
FakeDevice fake;

// The call is noted even when it is set to fail. The create info is copied because the caller's
// structure need not outlive the call; pointers inside it are not followed, so tests should read
// only its plain values.
VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks*, VkImage* image) {
    fake.calls.emplace_back("create");
    fake.created = *info;
    *image = fake.create_result == VK_SUCCESS ? FakeImage : VK_NULL_HANDLE;
    return fake.create_result;
}
// Destroying a null or foreign image fails the test here, although Vulkan itself would accept
// null.
VKAPI_ATTR void VKAPI_CALL DestroyImage(VkDevice, VkImage image, const VkAllocationCallbacks*) {
    EXPECT_EQ(image, FakeImage);
    fake.calls.emplace_back("destroy");
}
// This query is not noted in the calls, so the expected lists hold only create, allocate, bind,
// destroy and free.
VKAPI_ATTR void VKAPI_CALL GetRequirements(VkDevice, VkImage, VkMemoryRequirements* out) {
    *out = {ImageBytes, 256, fake.memory_type_bits};
}
// The chosen type is kept before the result is decided, so it is known for failed allocations too.
VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks*, VkDeviceMemory* out) {
    fake.calls.emplace_back("allocate");
    EXPECT_EQ(info->allocationSize, ImageBytes);
    fake.allocated_type = info->memoryTypeIndex;
    *out = fake.allocate_result == VK_SUCCESS ? FakeMemory : VK_NULL_HANDLE;
    return fake.allocate_result;
}
VKAPI_ATTR VkResult VKAPI_CALL BindMemory(VkDevice, VkImage, VkDeviceMemory memory, VkDeviceSize) {
    EXPECT_EQ(memory, FakeMemory);
    fake.calls.emplace_back("bind");
    return fake.bind_result;
}
VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice, VkDeviceMemory memory,
                                      const VkAllocationCallbacks*) {
    EXPECT_EQ(memory, FakeMemory);
    fake.calls.emplace_back("free");
}

// The function named as missing is looked for first, so it is withheld even though the table has
// it. Names outside the table also give null, so code that starts to need another device function
// must get a fake for it here.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    EXPECT_EQ(device, FakeDeviceHandle);
    if (std::strcmp(name, fake.missing) == 0) {
        return nullptr;
    }
    // The casts only store the functions under one common type; the caller has to cast each back
    // to its real signature before calling it.
    const std::pair<const char*, PFN_vkVoidFunction> functions[] = {
        {"vkCreateImage", reinterpret_cast<PFN_vkVoidFunction>(CreateImage)},
        {"vkDestroyImage", reinterpret_cast<PFN_vkVoidFunction>(DestroyImage)},
        {"vkGetImageMemoryRequirements", reinterpret_cast<PFN_vkVoidFunction>(GetRequirements)},
        {"vkAllocateMemory", reinterpret_cast<PFN_vkVoidFunction>(AllocateMemory)},
        {"vkBindImageMemory", reinterpret_cast<PFN_vkVoidFunction>(BindMemory)},
        {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(FreeMemory)},
    };
    for (const auto& [known, function] : functions) {
        if (std::strcmp(name, known) == 0) {
            return function;
        }
    }
    return nullptr;
}

constexpr VkMemoryPropertyFlags Local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags Host =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags Protected = VK_MEMORY_PROPERTY_PROTECTED_BIT;

// Types 0 host, 1 protected device-local, 2 device-local, 3 host.
VkPhysicalDeviceMemoryProperties MemoryTable() {
    VkPhysicalDeviceMemoryProperties table{};
    // Index i in this table corresponds to bit i of memory_type_bits, so 0b1001 allows types 0 and
    // 3.
    table.memoryTypeCount = 4;
    table.memoryTypes[0] = {Host, 0};
    // The protected type stands ahead of the plain device-local one, so a search that fails to
    // skip it picks 1 and not 2.
    table.memoryTypes[1] = {Local | Protected, 1};
    table.memoryTypes[2] = {Local, 1};
    table.memoryTypes[3] = {Host, 0};
    table.memoryHeapCount = 2;
    return table;
}

class PortableSharedImageTest : public ::testing::Test {
protected:
    // The fake outlives each test, so its answers and its call list are put back before the next
    // one starts.
    void SetUp() override {
        fake = FakeDevice{};
    }

    // The argument is the first of the nine backend values, the same one that
    // PortableTest::DeviceDescription sets. Functions are looked up from the fake here, so a test
    // that withholds one has to say so beforehand. EXPECT is used because ASSERT does not work in
    // a function that returns a value.
    SharedImageDevice MakeDevice(u32 any_memory_type) {
        const Ffx::Device device = Ffx::MakeDevice(
            FakeDeviceHandle, reinterpret_cast<VkPhysicalDevice>(0x4000), GetDeviceProcAddr,
            MemoryTable(), {any_memory_type, 0, 0, 0, 0, 0, 0, 0, 0});
        SharedImageDevice made;
        EXPECT_EQ(MakeSharedImageDevice(device, made), FFX_VK_PORTABLE_SUCCESS);
        return made;
    }
};

// The format is a plain number cast to the layer's enum, which lets a test also ask for one that
// shared resources do not support. The unequal sides, 40 and 24, would reveal swapped width and
// height.
Ffx::SharedResourceDescription Shared(u32 format, u32 usage = Ffx::ResourceUsageStorage) {
    return {{static_cast<Ffx::SurfaceFormat>(format), 40, 24, 1, 1, usage, 0},
            Ffx::ContentsUndefined,
            "shared"};
}

TEST_F(PortableSharedImageTest, AreTwoDimensionalStorageImagesOfTheFourSharedFormats) {
    const SharedImageDevice device = MakeDevice(0);
    const std::pair<u32, VkFormat> formats[] = {{8, VK_FORMAT_R32_UINT},
                                                {18, VK_FORMAT_R16G16_SFLOAT},
                                                {20, VK_FORMAT_R16G16_SINT},
                                                {28, VK_FORMAT_R32_SFLOAT}};
    for (const auto& [surface, format] : formats) {
        SharedImage image;
        ASSERT_EQ(CreateSharedImage(device, Shared(surface), "portable FSR3 test", image),
                  FFX_VK_PORTABLE_SUCCESS);
        // A reference to the fake's single copy, which the next creation overwrites, so it is read
        // within the same round.
        const VkImageCreateInfo& info = fake.created;
        EXPECT_EQ(info.format, format);
        EXPECT_EQ(info.imageType, VK_IMAGE_TYPE_2D);
        EXPECT_EQ(info.extent.width, 40u);
        EXPECT_EQ(info.extent.height, 24u);
        EXPECT_EQ(info.extent.depth, 1u);
        EXPECT_EQ(info.mipLevels, 1u);
        EXPECT_EQ(info.arrayLayers, 1u);
        EXPECT_EQ(info.samples, VK_SAMPLE_COUNT_1_BIT);
        EXPECT_EQ(info.tiling, VK_IMAGE_TILING_OPTIMAL);
        EXPECT_EQ(info.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
        EXPECT_EQ(info.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        // Only storage was asked for, yet sampling and being a transfer destination are expected
        // as well: they are added to every shared image.
        EXPECT_EQ(info.usage, VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                VK_IMAGE_USAGE_SAMPLED_BIT |
                                                VK_IMAGE_USAGE_STORAGE_BIT});
        EXPECT_EQ(image.image, FakeImage);
        EXPECT_EQ(image.memory, FakeMemory);
        // The name comes from the argument of the call and not from the description, which says
        // "shared".
        EXPECT_STREQ(image.name, "portable FSR3 test");
        EXPECT_EQ(image.description.description.format, static_cast<Ffx::SurfaceFormat>(surface));
        DestroySharedImage(device, image);
    }
    // The fake is not reset between formats, so the calls add up: create, allocate, bind, destroy
    // and free for each of four formats, 20 in all.
    EXPECT_EQ(fake.calls.size(), 4u * 5);

    // Rendered into: also a colour attachment.
    SharedImage image;
    ASSERT_EQ(CreateSharedImage(device,
                                Shared(28, Ffx::ResourceUsageStorage |
                                               Ffx::ResourceUsageRenderTarget),
                                "target", image),
              FFX_VK_PORTABLE_SUCCESS);
    EXPECT_TRUE(fake.created.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    DestroySharedImage(device, image);

    // A format of the layer that no shared resource comes in.
    fake.calls.clear();
    // The format is turned down before the device is asked for anything, so there is nothing to
    // undo and the cleared call list stays empty.
    EXPECT_EQ(CreateSharedImage(device, Shared(10), "rgba8", image),
              FFX_VK_PORTABLE_ERROR_UNSUPPORTED);
    EXPECT_TRUE(fake.calls.empty());
}

// The rule under test: among the types the image allows, the first device-local one wins, and if
// there is none, the first allowed one. Protected types are left out unless the first backend
// value is exactly 1.
TEST_F(PortableSharedImageTest, TakeTheFirstDeviceLocalMemoryTypeTheFirstValueAllows) {
    struct Case {
        const char* name;
        u32 any_memory_type;
        u32 allowed_types;
        FfxVkPortableResult expected;
        u32 type;
    };
    // With all four types allowed and value 0, type 0 is not device-local, type 1 is protected,
    // and type 2 is taken; with value 1 the search stops at type 1. Mask 0b1001 leaves two host
    // types, so the first, 0, is used. Mask 0b0010 with value 0 leaves no candidate, which is
    // reported as unsupported.
    const Case cases[] = {
        {"protected skipped", 0, 0b1111, FFX_VK_PORTABLE_SUCCESS, 2},
        {"protected allowed", 1, 0b1111, FFX_VK_PORTABLE_SUCCESS, 1},
        {"first allowed without device-local", 0, 0b1001, FFX_VK_PORTABLE_SUCCESS, 0},
        {"values other than 1 skip protected", 2, 0b0110, FFX_VK_PORTABLE_SUCCESS, 2},
        {"only protected, allowed", 1, 0b0010, FFX_VK_PORTABLE_SUCCESS, 1},
        {"only protected, skipped", 0, 0b0010, FFX_VK_PORTABLE_ERROR_UNSUPPORTED, ~0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh fake: an allocated type or calls left from the case before would
        // spoil the checks below.
        fake = FakeDevice{};
        fake.memory_type_bits = c.allowed_types;
        const SharedImageDevice device = MakeDevice(c.any_memory_type);
        SharedImage image;
        EXPECT_EQ(CreateSharedImage(device, Shared(8), "memory", image), c.expected);
        EXPECT_EQ(fake.allocated_type, c.type);
        // This also runs after a failed creation. The call list checked below then has a single
        // destroy, so destroying the emptied image must not reach the device again.
        DestroySharedImage(device, image);
        if (c.expected != FFX_VK_PORTABLE_SUCCESS) {
            // The image made before the memory was looked for is gone.
            EXPECT_EQ(fake.calls, (std::vector<std::string>{"create", "destroy"}));
            EXPECT_EQ(image.image, VK_NULL_HANDLE);
        }
    }
}

// Each case lets one stage fail and the stages before it succeed. The result must be translated to
// the interface's own values, with both out-of-memory codes becoming one, and whatever was already
// made must be released.
TEST_F(PortableSharedImageTest, FailuresMapAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        VkResult create;
        VkResult allocate;
        VkResult bind;
        FfxVkPortableResult expected;
        std::vector<std::string> calls;
    };
    // A failed allocation leaves only the image to destroy. After a failed bind the memory exists
    // as well, and it is freed after the image that it was meant for.
    const std::vector<std::string> allocated{"create", "allocate", "destroy"};
    const std::vector<std::string> bound{"create", "allocate", "bind", "destroy", "free"};
    const Case cases[] = {
        {"creation out of host memory", VK_ERROR_OUT_OF_HOST_MEMORY, VK_SUCCESS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY, {"create"}},
        {"creation out of device memory", VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_SUCCESS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY, {"create"}},
        {"format not supported", VK_ERROR_FORMAT_NOT_SUPPORTED, VK_SUCCESS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_UNSUPPORTED, {"create"}},
        {"feature not present", VK_ERROR_FEATURE_NOT_PRESENT, VK_SUCCESS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_UNSUPPORTED, {"create"}},
        {"creation fails otherwise", VK_ERROR_INITIALIZATION_FAILED, VK_SUCCESS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_VULKAN, {"create"}},
        {"allocation out of device memory", VK_SUCCESS, VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY, allocated},
        {"allocation fails otherwise", VK_SUCCESS, VK_ERROR_TOO_MANY_OBJECTS, VK_SUCCESS,
         FFX_VK_PORTABLE_ERROR_VULKAN, allocated},
        {"binding out of host memory", VK_SUCCESS, VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY,
         FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY, bound},
        {"binding fails otherwise", VK_SUCCESS, VK_SUCCESS, VK_ERROR_UNKNOWN,
         FFX_VK_PORTABLE_ERROR_VULKAN, bound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeDevice{};
        fake.create_result = c.create;
        fake.allocate_result = c.allocate;
        fake.bind_result = c.bind;
        const SharedImageDevice device = MakeDevice(0);
        SharedImage image;
        // A marker: if it is still there after the failure, the caller's image was not given the
        // new name.
        image.name = "untouched";
        // The image is not destroyed by the test here, so every release in the call list was made
        // by CreateSharedImage itself.
        EXPECT_EQ(CreateSharedImage(device, Shared(18), "failing", image), c.expected);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_STREQ(image.name, "untouched");
    }
}

// A missing function is reported while the shared image device is being made, before an image can
// be asked for.
TEST_F(PortableSharedImageTest, DeviceWithoutAFunctionIsAVulkanFailure) {
    fake.missing = "vkBindImageMemory";
    // Built by hand because the fixture's MakeDevice expects success.
    const Ffx::Device device =
        Ffx::MakeDevice(FakeDeviceHandle, reinterpret_cast<VkPhysicalDevice>(0x4000),
                        GetDeviceProcAddr, MemoryTable(), {});
    SharedImageDevice made;
    EXPECT_EQ(MakeSharedImageDevice(device, made), FFX_VK_PORTABLE_ERROR_VULKAN);
}

} // namespace PortableSharedImageTests
} // namespace ZyrnTest
