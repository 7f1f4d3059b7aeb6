// The interface's records: their layout against a ctypes model of the field
// lists and against what a C compiler makes of the header, and records that
// claim less than their size placed against an unreadable page.
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "portable_record_fields.h"
#include "portable_rig.h"

namespace ZyrnTest {
namespace PortableRecordsTests {

// Both tables expand the same two macro lists in the same order, so row i here and row i of the C
// table should describe the same record or field.
constexpr ZyrnPortableLayoutEntry CppLayout[] = {
    ZYRN_PORTABLE_RECORDS(ZYRN_PORTABLE_RECORD_ENTRY)
    ZYRN_PORTABLE_RECORD_FIELDS(ZYRN_PORTABLE_FIELD_ENTRY)};

// The layout goes through two checks. First every row is written to a text file and the Python
// model is run on it; the test passes only if the command gives back an empty string, and
// otherwise the failure shows what it printed. Then the rows are compared one by one with those
// the C compiler produced.
TEST(PortableRecords, LayoutMatchesTheFieldLists) {
    const TempDir dir;
    const std::string layout = (dir.Path() / "layout.txt").string();
    {
        // The inner scope ends the stream's life, which flushes and closes the file before the
        // script opens it.
        std::ofstream out{layout};
        for (const ZyrnPortableLayoutEntry& entry : CppLayout) {
            // An empty field name is written as "-", so each line keeps its four space-separated
            // columns: record, field, offset, size.
            out << entry.record << ' ' << (entry.field[0] != '\0' ? entry.field : "-") << ' '
                << entry.offset << ' ' << entry.size << '\n';
        }
    }
    const std::string verdict = CommandOutput(
        "python3 " +
        SourcePath("tests/video_core/renderer_vulkan/ffx_portable/portable_records_model.py") +
        " " + layout);
    EXPECT_EQ(verdict, "");

    // This has to be an ASSERT: the loop runs to the C++ count and indexes the C table with it, so
    // a shorter C table would be read past its end.
    ASSERT_EQ(zyrn_portable_c_layout_count, std::size(CppLayout));
    for (std::size_t i = 0; i < std::size(CppLayout); ++i) {
        const ZyrnPortableLayoutEntry& c = zyrn_portable_c_layout[i];
        const ZyrnPortableLayoutEntry& cpp = CppLayout[i];
        // The names are compared as text, because the two tables come from separate translation
        // units and equal literals need not share an address.
        EXPECT_STREQ(c.record, cpp.record);
        EXPECT_STREQ(c.field, cpp.field);
        EXPECT_EQ(c.offset, cpp.offset) << cpp.record << ' ' << cpp.field;
        EXPECT_EQ(c.size, cpp.size) << cpp.record << ' ' << cpp.field;
    }
}

// Two pages, the second unreadable: a record whose claimed size ends at the
// boundary faults on any read past that size.
class GuardedPage {
public:
    // Protection works on whole pages, so the size is asked of the system. mmap returns a
    // page-aligned address, which makes base + page a valid start for mprotect.
    GuardedPage() : page{static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))} {
        void* mapped =
            ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        base = static_cast<std::byte*>(mapped);
        // A touch of the second page kills the process, so an over-read shows up as a crash of the
        // test and not as a failed expectation.
        EXPECT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
    }
    ~GuardedPage() {
        ::munmap(base, 2 * page);
    }
    // The destructor unmaps the pages, so a copy would unmap them a second time.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // A zeroed record of type `Record` whose first `bytes` bytes end at the
    // boundary, its size field set to `bytes`.
    template <typename Record>
    Record* Claiming(u32 bytes) {
        // With 4096-byte pages and a claim of 20 the record starts at base + 4076, and its byte 20
        // is the first unreadable one. The claim must hold at least the four-byte size field, fit
        // in one page, and be a multiple of the record's alignment. Each call reuses the same end
        // of the page, so a record from an earlier call is overwritten.
        std::byte* const at = base + page - bytes;
        EXPECT_EQ(reinterpret_cast<uptr>(at) % alignof(Record), 0u);
        std::memset(at, 0, bytes);
        std::memcpy(at, &bytes, sizeof(bytes));
        return reinterpret_cast<Record*>(at);
    }

private:
    std::size_t page;
    std::byte* base = nullptr;
};

// Each call gets one short record and otherwise filled-in arguments, so the size error can only be
// about the short one. The validators report it as an issue value, the capability query and the
// context functions as an error value.
TEST(PortableRecords, ShortRecordsAreNotReadPastTheirSize) {
    GuardedPage guarded;
    const FfxVkPortableUpscaleCreateInfo upscale = UpscaleCreateInfo(64, 36, 96, 54);
    const FfxVkPortableFrameGenerationCreateInfo generation =
        FrameGenerationCreateInfo(64, 36, 96, 54);
    const FfxVkPortableUpscaleDispatchInfo dispatch = UpscaleDispatchInfo(upscale);
    const FfxVkPortableFrameGenerationPrepareInfo prepare = PrepareInfo(generation);
    const FfxVkPortableFrameGenerationDispatchInfo generated =
        FrameGenerationDispatchInfo(generation);
    // The handles and the function pointer lead nowhere. Calling or following one of them would
    // crash, so the create calls must reject the short record before they use the device.
    FfxVkPortableDeviceDescription device{};
    device.size = sizeof(device);
    device.physical_device = StandIn<VkPhysicalDevice>(0x100);
    device.device = StandIn<VkDevice>(0x200);
    device.get_device_proc_addr = StandIn<PFN_vkGetDeviceProcAddr>(0x300);
    device.interface_version = 1;
    // Checks that come before any use of the handle.
    const auto handle = StandIn<FfxVkPortableUpscaleContext>(0x400);

    using Upscale = FfxVkPortableUpscaleCreateInfo;
    using Generation = FfxVkPortableFrameGenerationCreateInfo;
    // UpscaleCreateInfo fills six values; at four bytes each that is 24, so a claim of 20 stops
    // one value short. The frame generation create info has eight, 32 bytes, and is claimed as 28
    // below.
    EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(guarded.Claiming<Upscale>(20)),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(guarded.Claiming<Upscale>(20), &dispatch),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(
                  &upscale, guarded.Claiming<FfxVkPortableUpscaleDispatchInfo>(424)),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(guarded.Claiming<Generation>(28)),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(guarded.Claiming<Generation>(28),
                                                              &prepare),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(
                  &generation, guarded.Claiming<FfxVkPortableFrameGenerationPrepareInfo>(224)),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(guarded.Claiming<Generation>(28),
                                                               &generated),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(
                  &generation, guarded.Claiming<FfxVkPortableFrameGenerationDispatchInfo>(272)),
              FFX_VK_PORTABLE_ISSUE_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(
                  device.physical_device, guarded.Claiming<FfxVkPortableDeviceCapabilities>(92)),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);

    // The context starts out non-null so that the null check after the call proves that a failed
    // creation clears it.
    FfxVkPortableUpscaleContext upscale_context = handle;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(
                  guarded.Claiming<FfxVkPortableDeviceDescription>(96), &upscale, &upscale_context),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    EXPECT_EQ(upscale_context, nullptr);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&device, guarded.Claiming<Upscale>(20),
                                                &upscale_context),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    FfxVkPortableFrameGenerationContext generation_context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(
                  guarded.Claiming<FfxVkPortableDeviceDescription>(96), &generation,
                  &generation_context),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&device, guarded.Claiming<Generation>(28),
                                                        &generation_context),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(
                  handle, guarded.Claiming<FfxVkPortableMemoryUsage>(16)),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(
                  handle, guarded.Claiming<FfxVkPortableUpscaleDispatchInfo>(424)),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
}

} // namespace PortableRecordsTests
} // namespace ZyrnTest
