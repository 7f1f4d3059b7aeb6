#include "video_core/renderer_vulkan/vk_object_motion.h"

#include <cstdlib>

#include "core/runtime.h"

namespace Vulkan {
namespace vk_object_motion {
constexpr u64 GoldenRatio = 0x9E3779B97F4A7C15ULL;
constexpr u64 WideIndexTag = 8;
constexpr u64 NarrowIndexTag = 4;

constexpr u64 Mix(u64 h, u64 value) {
    return h ^ ((h << 6) + (h >> 2) + value);
}
} // namespace vk_object_motion

bool ObjectMotionAll() {
    static const bool on = [] {
        const char* value = std::getenv("ZYRN_OBJECT_MOTION_ALL");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

namespace Motion {

std::size_t IndexRangeCache::KeyHash::operator()(const Key& key) const noexcept {
    using namespace vk_object_motion;
    u64 h = key.address * GoldenRatio;
    h = Mix(h, (u64{key.count} << 32) | key.vertex_offset);
    h = Mix(h, u64{key.restart} | (key.index_size == 4 ? WideIndexTag : NarrowIndexTag));
    return static_cast<std::size_t>(h);
}

u64 SignatureHash(u64 program_hash, u64 position_address, u64 index_address, u32 count,
                  u32 instance_count, u32 first_instance, u32 occurrence) {
    using namespace vk_object_motion;
    u64 h = program_hash + GoldenRatio;
    for (const u64 value : {position_address, index_address, u64{count}, u64{instance_count},
                            u64{first_instance}, u64{occurrence}}) {
        h = Mix(h, value + GoldenRatio);
    }
    h *= GoldenRatio;
    return h ^ (h >> 29);
}

} // namespace Motion

ObjectMotion::ObjectMotion()
    : occurrences{InitialTableSlots}, signatures{Motion::SignatureTable{InitialTableSlots},
                                                 Motion::SignatureTable{InitialTableSlots}} {}

void ObjectMotion::OnFrameStart() {
    ++frame;
    ++serial;
    draw_count = 0;
    prepared.clear();
    occurrences.Clear();
    current ^= 1;
    signatures[current].Clear();
}

void ObjectMotion::Reset() {
    serial += 2;
    draw_count = 0;
    prepared.clear();
    occurrences.Clear();
    signatures[0].Clear();
    signatures[1].Clear();
}

u32 ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    if (!enabled || draw_count >= MaxDrawsPerFrame ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::ObjectMotion)) {
        return 0;
    }
    prepared.push_back(draw);
    return ++draw_count;
}

} // namespace Vulkan
