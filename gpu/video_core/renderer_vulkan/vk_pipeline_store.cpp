/*
 * Works out where a game's pipeline binaries belong and creates graphics pipelines through the
 * driver while adding up the time that takes; the two functions share no state.
 */
#include "video_core/renderer_vulkan/vk_pipeline_store.h"

#include <atomic>
#include <chrono>
#include <string>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

std::filesystem::path PipelineBinaryDirectory() {
    const std::string& serial = Common::Singleton<Common::ElfInfo>::Instance()->GameSerial();
    // The serial becomes a directory name, so one such as "../x" would lead out of the cache
    // directory.
    if (!Common::FS::IsSafePathComponent(serial)) {
        static std::atomic_flag warned;
        if (!warned.test_and_set()) {
            LOG_WARNING(Render_Vulkan,
                        "Game serial is not a plain name; pipeline binaries are not stored");
        }
        return {};
    }
    return Common::FS::GetUserPath(Common::FS::PathType::Cache) / serial / "pipeline-binaries";
}

// The unnamed parameters are ignored. The clock spans only the driver call, failed creations count
// too, and the result code is passed on for the caller to check.
vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache cache, const vk::GraphicsPipelineCreateInfo& create_info,
    const GraphicsPipelineKey&, const VkPipelineBinaryKeyKHR&, const std::filesystem::path&) {
    const auto start = std::chrono::steady_clock::now();
    auto created = device.createGraphicsPipelineUnique(cache, create_info);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    g_zyrn_pipeline_driver_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
    return created;
}

} // namespace Vulkan
