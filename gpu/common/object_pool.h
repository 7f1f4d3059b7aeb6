// A pool of objects of one type, handed out from chunks. Objects are never
// freed one by one: the owner releases the whole contents at once, and the
// storage is kept for the next round. There is always a free slot: the
// pool takes its first chunk when made and the next one when the last slot
// is taken, so that creating an object allocates only after it is made.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace Common {

template <typename T>
class ObjectPool {
public:
    static constexpr std::size_t DefaultChunkSize = 64;

    explicit ObjectPool(std::size_t chunk_size_ = DefaultChunkSize) : chunk_size{chunk_size_} {
        NextChunk();
    }
    ~ObjectPool() {
        DestroyAll();
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    // Constructs an object in the next free slot; its address stays valid
    // until ReleaseContents or destruction. Always inlined: a caller's
    // constant constructor arguments then become plain stores.
    template <typename... Args>
    [[gnu::always_inline]] T* Create(Args&&... args) {
        T* const object = Emplace(std::forward<Args>(args)...);
        KeepRoom();
        return object;
    }
    // Create in two steps, for a caller that links the new object before
    // the pool may allocate: then it holds nothing across the allocation
    // but the object, and saves no registers for the rest. KeepRoom must
    // follow each Emplace before the next.
    template <typename... Args>
    [[gnu::always_inline]] T* Emplace(Args&&... args) {
        // Placement new rather than construct_at, which is not always
        // inlined and would take an inlined constructor out of line with it.
        T* const object = ::new (static_cast<void*>(next_free->bytes)) T(std::forward<Args>(args)...);
        ++next_free;
        return object;
    }
    [[gnu::always_inline]] void KeepRoom() {
        if (next_free == chunk_end) [[unlikely]] {
            NextChunk();
        }
    }

    // Calls fn(object) for every object made since the last release, in
    // the order they were made.
    template <typename Fn>
    void ForEach(Fn&& fn) {
        SyncCurrent();
        for (Chunk& chunk : chunks) {
            for (std::size_t index = 0; index < chunk.used; ++index) {
                fn(*chunk.Slot(index));
            }
        }
    }

    // Destroys every object. When the first chunk had filled up, all
    // chunks become one chunk large enough for everything used this round;
    // otherwise only the first chunk is kept. A spare chunk, taken when the
    // last slot went and still empty, is kept after it: a round that fills
    // the pool exactly again moves into it instead of allocating.
    void ReleaseContents() {
        SyncCurrent();
        const bool has_spare = chunks.size() > 1 && chunks.back().used == 0;
        const std::size_t used_chunks = chunks.size() - (has_spare ? 1 : 0);
        const bool first_filled = chunks.front().used == chunks.front().capacity;
        const std::size_t total = chunks.front().capacity + chunk_size * (used_chunks - 1);
        DestroyAll();
        std::optional<Chunk> spare;
        if (has_spare) {
            spare = std::move(chunks.back());
        }
        if (first_filled && used_chunks > 1) {
            chunks.clear();
            chunks.push_back(Chunk::Make(total));
        } else {
            chunks.resize(1);
        }
        if (spare) {
            chunks.push_back(std::move(*spare));
        }
        current = 0;
        next_free = chunks.front().storage;
        chunk_end = next_free + chunks.front().capacity;
    }

    // The chunks held and the objects they have room for together.
    std::size_t NumChunks() const {
        return chunks.size();
    }
    std::size_t Capacity() const {
        std::size_t total = 0;
        for (const Chunk& chunk : chunks) {
            total += chunk.capacity;
        }
        return total;
    }

private:
    struct alignas(T) Storage {
        std::byte bytes[sizeof(T)];
    };

    struct Chunk {
        std::unique_ptr<std::byte[]> allocation;
        Storage* storage = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;

        // An over-aligned type's slots are aligned within a plain
        // allocation: the aligned allocator carves each chunk out of a larger
        // block and splits off the rest, costing several plain allocations.
        static Chunk Make(std::size_t capacity) {
            constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
            constexpr std::size_t slack =
                alignof(Storage) > default_alignment ? alignof(Storage) - default_alignment : 0;
            const std::size_t size = capacity * sizeof(Storage);
            std::size_t space = size + slack;
            auto allocation = std::make_unique_for_overwrite<std::byte[]>(space);
            void* start = allocation.get();
            std::align(alignof(Storage), size, start, space);
            return Chunk{std::move(allocation), static_cast<Storage*>(start), 0, capacity};
        }
        T* Slot(std::size_t index) {
            return reinterpret_cast<T*>(storage[index].bytes);
        }
    };

    // Moves on to the next chunk, or a new one, once the current one is full.
    void NextChunk() {
        SyncCurrent();
        if (current + 1 < chunks.size()) {
            ++current;
        } else if (chunks.empty() || chunks[current].used == chunks[current].capacity) {
            chunks.push_back(Chunk::Make(chunk_size));
            current = chunks.size() - 1;
        }
        Chunk& chunk = chunks[current];
        next_free = chunk.storage + chunk.used;
        chunk_end = chunk.storage + chunk.capacity;
    }

    // Records in the current chunk how far Create has filled it.
    void SyncCurrent() noexcept {
        if (!chunks.empty()) {
            chunks[current].used = static_cast<std::size_t>(next_free - chunks[current].storage);
        }
    }

    void DestroyAll() {
        SyncCurrent();
        for (Chunk& chunk : chunks) {
            for (std::size_t index = 0; index < chunk.used; ++index) {
                std::destroy_at(chunk.Slot(index));
            }
            chunk.used = 0;
        }
        if (!chunks.empty()) {
            next_free = chunks[current].storage;
        }
    }

    std::size_t chunk_size;
    std::vector<Chunk> chunks;
    std::size_t current = 0; // chunk that Create fills
    // The free part of the current chunk; chunks[current].used is behind
    // until SyncCurrent.
    Storage* next_free = nullptr;
    Storage* chunk_end = nullptr;
};

} // namespace Common
