// Alias synchronisation: images that share a guest address and lay out their
// common part alike are kept consistent lazily. Every GPU write through the
// cache gets a new version; the per-address record names the image holding
// the most complete contents (owner) and the last written one not yet merged
// into it (pending writer); an image about to be used first has the writer
// merged into the owner, then takes the owner's contents by a GPU copy.
#include <mutex>

#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using Common::SlotId;

bool SameExtent(const Extent3D& a, const Extent3D& b) {
    return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

// Clears both references but keeps alias_count, because the images still share the address and
// UnregisterAliases goes on counting them down.
void ResetAliasState(TextureCache::AliasState& state) {
    state.owner_id = {};
    state.owner_uid = 0;
    state.writer_id = {};
    state.writer_uid = 0;
}

// GetAliasCopyExtent depends on direction, so a pair counts as aliased when a copy works at least
// one way. Callers ask again for the direction they need.
bool Aliases(const ImageInfo& a, const ImageInfo& b) {
    return GetAliasCopyExtent(a, b) || GetAliasCopyExtent(b, a);
}

} // namespace

// A slot may be reused after its image is gone. The uid tells the recorded image from a later one
// in the same slot, and the allocation test has to come before the slot is read.
bool TextureCache::IsAliasReference(SlotId id, u64 uid) const {
    return id && slot_images.is_allocated(id) && slot_images[id].uid == uid;
}

const TextureCache::AliasState* TextureCache::FindAliasState(u64 address) const {
    const auto it = alias_states.find(address);
    return it == alias_states.end() ? nullptr : &it->second;
}

void TextureCache::PublishAliasWrite(SlotId image_id) {
    Image& image = slot_images[image_id];
    image.alias_version = alias_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Runs before the mutex is taken, hence the atomic read of the flags. An image without aliases
    // pays only for its new version.
    if ((std::atomic_ref{image.flags}.load(std::memory_order_relaxed) & Aliased) == 0) {
        return;
    }
    std::scoped_lock lock{mutex};
    // Re-read: a creation under the lock may have moved the image store.
    const Image& writer = slot_images[image_id];
    AliasState& state = alias_states[writer.info.guest_address];
    const bool owner_valid = IsAliasReference(state.owner_id, state.owner_uid);
    // An owner whose layout no longer matches the writer cannot take its data. After the reset the
    // writer becomes owner below.
    if (owner_valid && !Aliases(writer.info, slot_images[state.owner_id].info)) {
        ResetAliasState(state);
    }
    // The lookup above may have just made this record. A writer flagged Aliased implies a partner,
    // so the count starts at two at the least.
    state.alias_count = std::max(state.alias_count, 2u);
    // Already pending: CommitAliasWriter reads the version from the image when it merges, so the
    // newer one is picked up without a change here.
    if (state.writer_id == image_id && state.writer_uid == writer.uid) {
        return;
    }
    if (!IsAliasReference(state.owner_id, state.owner_uid)) {
        state.owner_id = image_id;
        state.owner_uid = writer.uid;
        return;
    }
    const ImageInfo& owner = slot_images[state.owner_id].info;
    const auto extent = GetAliasCopyExtent(writer.info, owner);
    // The writer takes over only if its copy would fill the whole owner. With an owner of
    // 256x256x1, an extent of 256x256x1 makes it owner; 128x128x1 leaves it pending, and the copy
    // waits until SynchronizeAlias needs it.
    if (extent && SameExtent(*extent, owner.size)) {
        state.owner_id = image_id;
        state.owner_uid = writer.uid;
    } else {
        state.writer_id = image_id;
        state.writer_uid = writer.uid;
    }
}

// True means that nothing is left pending. False means that a reference is stale or the layouts
// allow no copy, and SynchronizeAlias then resets the record.
bool TextureCache::CommitAliasWriter(AliasState& state) {
    if (!state.writer_id) {
        return true;
    }
    if (!IsAliasReference(state.writer_id, state.writer_uid) ||
        !IsAliasReference(state.owner_id, state.owner_uid)) {
        return false;
    }
    const Image& writer = slot_images[state.writer_id];
    Image& owner = slot_images[state.owner_id];
    // With the owner at version 9 and the writer at 7, a copy would put older data over newer, so
    // the writer is just dropped from the record.
    if (state.writer_id != state.owner_id && owner.alias_version < writer.alias_version) {
        const auto extent = GetAliasCopyExtent(writer.info, owner.info);
        if (!extent) {
            return false;
        }
        CopyAlias(state.writer_id, state.owner_id, *extent);
        // The owner takes the writer's version, not a fresh one. If it goes from 9 to 12, an alias
        // still at 9 is seen as behind, while the writer at 12 needs no copy back.
        owner.alias_version = writer.alias_version;
    }
    state.writer_id = {};
    state.writer_uid = 0;
    return true;
}

void TextureCache::SynchronizeAlias(SlotId image_id) {
    Image& image = slot_images[image_id];
    if ((image.flags & Aliased) == 0) {
        return;
    }
    const auto it = alias_states.find(image.info.guest_address);
    if (it == alias_states.end()) {
        return;
    }
    AliasState& state = it.value();
    if (!IsAliasReference(state.owner_id, state.owner_uid)) {
        if (!IsAliasReference(state.writer_id, state.writer_uid)) {
            ResetAliasState(state);
            return;
        }
        // The owner is gone but the pending writer lives, so it is promoted. Emptying the writer
        // fields keeps it from being merged into itself.
        state.owner_id = std::exchange(state.writer_id, SlotId{});
        state.owner_uid = std::exchange(state.writer_uid, 0);
    }
    // The image holds the latest write itself; merging it can wait until another alias is used.
    if (state.writer_id == image_id && state.writer_uid == image.uid) {
        return;
    }
    // Must precede the version test below, since the merge can raise the owner's version.
    if (!CommitAliasWriter(state)) {
        ResetAliasState(state);
        return;
    }
    if (state.owner_id == image_id) {
        return;
    }
    const Image& owner = slot_images[state.owner_id];
    const auto from_owner = GetAliasCopyExtent(owner.info, image.info);
    if (image.alias_version >= owner.alias_version || !from_owner) {
        return;
    }
    CopyAlias(state.owner_id, image_id, *from_owner);
    image.alias_version = owner.alias_version;
    const auto into_owner = GetAliasCopyExtent(image.info, owner.info);
    // For an owner of 256x256x1 and an image of 512x512x1 sharing 256x256x1, both tests pass and
    // the image takes the lead. If both are 256x256x1, the image adds nothing and the owner stays.
    if (!into_owner || !SameExtent(*into_owner, owner.info.size) ||
        SameExtent(image.info.size, *from_owner)) {
        return;
    }
    // It covers the whole owner and more: the more complete image leads.
    state.owner_id = image_id;
    state.owner_uid = image.uid;
}

// Leaves alias_version alone; both callers set the destination's to the source's afterwards.
void TextureCache::CopyAlias(SlotId src, SlotId dst, const Extent3D& extent) {
    Image& source = slot_images[src];
    Image& destination = slot_images[dst];
    if (source.HasVulkanImage() && destination.HasVulkanImage()) {
        runtime.CopyAliasImage(&source, &destination,
                               vk::Extent3D{extent.width, extent.height, extent.depth});
    }
    // GPU data now: an upload from guest memory must not replace it.
    destination.flags &= ~ImageDirtyBits;
    destination.flags |= GpuModified;
}

// Version 0 ranks the image behind published writes, and resetting the record stops other aliases
// from copying its outdated contents.
void TextureCache::InvalidateAlias(Image& image) {
    image.alias_version = 0;
    if ((image.flags & Aliased) == 0) {
        return;
    }
    if (const auto it = alias_states.find(image.info.guest_address); it != alias_states.end()) {
        ResetAliasState(it.value());
    }
}

void TextureCache::RegisterAliases(SlotId image_id) {
    const ImageInfo& info = slot_images[image_id].info;
    const ImagePageTable::Entry* const entry =
        page_table.Find(info.guest_address >> ImagePageTable::PageBits);
    if (entry == nullptr) {
        return;
    }
    AliasState* state = nullptr;
    bool created = false;
    u32 count = 0;
    for (const SlotId other_id : *entry) {
        Image& other = slot_images[other_id];
        if (other_id == image_id || other.info.guest_address != info.guest_address ||
            !Aliases(other.info, info)) {
            continue;
        }
        if (state == nullptr) {
            const auto [it, inserted] = alias_states.try_emplace(info.guest_address);
            state = &it.value();
            created = inserted;
        }
        ++count;
        other.flags |= Aliased;
        // Picks the existing alias with the highest version. The comparison is strict, so a tie
        // keeps the current owner; the new image is never chosen here.
        if (!IsAliasReference(state->owner_id, state->owner_uid) ||
            slot_images[state->owner_id].alias_version < other.alias_version) {
            state->owner_id = other_id;
            state->owner_uid = other.uid;
        }
    }
    if (state != nullptr) {
        slot_images[image_id].flags |= Aliased;
        // A new record counts the aliases found plus this image: two found give 3. An existing
        // record already includes them, so only the newcomer is added.
        state->alias_count = created ? count + 1 : state->alias_count + 1;
    }
}

// Reads the image's info and uid, so it has to run while the slot is still allocated.
void TextureCache::UnregisterAliases(SlotId image_id) {
    const Image& image = slot_images[image_id];
    const u64 address = image.info.guest_address;
    const auto it = alias_states.find(address);
    if (it == alias_states.end()) {
        return;
    }
    AliasState& state = it.value();
    if ((state.writer_id == image_id && state.writer_uid == image.uid) ||
        (state.owner_id == image_id && state.owner_uid == image.uid)) {
        ResetAliasState(state);
    }
    // Going from 3 to 2 leaves a pair that still needs the record. At 2 only one image would
    // remain, so its flag is cleared and the record erased.
    if (state.alias_count > 2) {
        --state.alias_count;
        return;
    }
    if (const ImagePageTable::Entry* const entry =
            page_table.Find(address >> ImagePageTable::PageBits)) {
        for (const SlotId other_id : *entry) {
            Image& other = slot_images[other_id];
            if (other_id != image_id && other.info.guest_address == address &&
                Aliases(other.info, image.info)) {
                other.flags &= ~Aliased;
            }
        }
    }
    alias_states.erase(it);
}

} // namespace VideoCore
