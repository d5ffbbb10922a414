// The points of one record group, 4 bytes a point, in blocks that never
// move: appending allocates only when a block is full (one block per 4096
// points) and never copies a held point.
//
// Each point is written once and its memory touched for the first time as
// it is written, so the bytes a point takes are a good part of what marking
// it costs in a long run: a fresh 4 KiB page costs about as much as sixty
// clock reads on the machines measured. An entry is therefore 32 bits: the
// type's code in 2, the name pair's id in 8, and in 22 the time as an
// offset from the first time of its group of 32 points, which the block
// keeps whole. A point that does not fit (a type outside 0-2, a pair id from
// 256 on, a time before its group's first or 2^22 us, about 4.2 s, or more
// after it) is kept whole in a side list of wide points, and its entry holds
// its index there. Camera loops hardly ever need one: a group spans 4.2 s
// only below 8 points a second.
//
// An END's pairing, the distance back to its START, is kept apart: 2 bytes a
// point in the block, zeroed and so first touched when the first END in the
// block is paired, and a map for distances of 65535 points or more. A store
// holds at most 2^30 wide points; the next one is refused with
// std::bad_alloc.
//
// Failure: Append and SetLink either complete or throw std::bad_alloc with
// every point, time and link read back as before.
//
// Thread-safety: one thread at a time.
#ifndef QEL_COMMON_PROFILER_PERF_POINT_STORE_H
#define QEL_COMMON_PROFILER_PERF_POINT_STORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "PerfPointType.h"

namespace QEL {

class PerfPointStore {
public:
    // A held point as it was appended, plus its pairing.
    struct Point {
        uint64_t time;
        uint32_t pair;
        PerfPointType type;
        uint64_t link;  // for a paired END, its index minus its START's index; else 0
    };

    PerfPointStore() = default;
    PerfPointStore(const PerfPointStore&) = delete;
    PerfPointStore& operator=(const PerfPointStore&) = delete;

    void Append(uint32_t pair, PerfPointType type, uint64_t time) {
        if (!TryAppend(pair, type, time)) {
            AppendSlow(pair, type, time);
        }
    }

    // Append without a call: appends and returns true when the point fits an
    // entry and the current block has room; otherwise returns false and the
    // points read back as before.
    bool TryAppend(uint32_t pair, PerfPointType type, uint64_t time) {
        if ((fill_ & (kGroupPoints - 1)) == 0) {
            if (fill_ == kBlockPoints) {
                return false;
            }
            // The group holds no point yet: if this one is not kept here,
            // AppendSlow sets its base again.
            StartGroup(time);
        }
        const uint64_t offset = time - groupBase_;
        const uint32_t code = static_cast<uint32_t>(type);
        if (!Fits(offset, pair, code)) {
            return false;
        }
        current_->entries[fill_] = Entry(offset, pair, code);
        ++fill_;
        return true;
    }

    // Every block but the current one is full.
    size_t Size() const { return blocks_.size() * kBlockPoints + fill_ - kBlockPoints; }

    // `index` < Size().
    Point At(size_t index) const {
        const Block& block = BlockOf(index);
        const size_t slot = index & (kBlockPoints - 1);
        const uint32_t entry = block.entries[slot];
        if ((entry & kCodeMask) == kWideCode) {
            const Wide& wide = WideAt(entry >> kCodeBits);
            return {wide.time, wide.pair, wide.type, LinkAt(block, index)};
        }
        return {block.bases[slot >> kGroupShift] + (entry >> kOffsetShift), (entry >> kCodeBits) & kPairMask,
                static_cast<PerfPointType>(entry & kCodeMask), LinkAt(block, index)};
    }

    uint64_t TimeAt(size_t index) const {
        const Block& block = BlockOf(index);
        const size_t slot = index & (kBlockPoints - 1);
        const uint32_t entry = block.entries[slot];
        if ((entry & kCodeMask) == kWideCode) {
            return WideAt(entry >> kCodeBits).time;
        }
        return block.bases[slot >> kGroupShift] + (entry >> kOffsetShift);
    }

    // Records that the point at `index` (an END) was paired with the START
    // `link` points before it; a `link` of 0 removes a pairing and never
    // throws.
    void SetLink(size_t index, uint64_t link);

private:
    static constexpr size_t kBlockShift = 12;
    static constexpr size_t kBlockPoints = size_t{1} << kBlockShift;
    static constexpr size_t kGroupShift = 5;
    static constexpr size_t kGroupPoints = size_t{1} << kGroupShift;
    static constexpr size_t kWideShift = 8;
    static constexpr size_t kWidePoints = size_t{1} << kWideShift;
    static constexpr uint32_t kCodeBits = 2;
    static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
    static constexpr uint32_t kWideCode = kCodeMask;  // NORMAL, START and END take 0-2
    static constexpr uint32_t kPairBits = 8;
    static constexpr uint32_t kPairMask = (1u << kPairBits) - 1;
    static constexpr uint32_t kOffsetShift = kCodeBits + kPairBits;
    static constexpr uint32_t kOffsetBits = 32 - kOffsetShift;
    static constexpr uint64_t kMaxWide = uint64_t{1} << (32 - kCodeBits);
    static constexpr uint16_t kFarLink = 0xFFFF;  // the distance is in farLinks_

    // Left uninitialised when made, but for `linked`: a block's pages are
    // first touched as its points are written, not all at once, and those of
    // its pairings only once an END in it is paired.
    struct Block {
        uint64_t bases[kBlockPoints / kGroupPoints];  // each group's first time
        uint32_t entries[kBlockPoints];
        bool linked = false;  // `links` is zeroed and in use
        uint16_t links[kBlockPoints];
    };
    struct Wide {
        uint64_t time;
        uint32_t pair;
        PerfPointType type;
    };
    struct WideBlock {
        Wide points[kWidePoints];
    };

    static bool Fits(uint64_t offset, uint32_t pair, uint32_t code) {
        return ((offset >> kOffsetBits) | (pair >> kPairBits)) == 0 && code < kWideCode;
    }
    static uint32_t Entry(uint64_t offset, uint32_t pair, uint32_t code) {
        return static_cast<uint32_t>(offset << kOffsetShift) | (pair << kCodeBits) | code;
    }

    const Block& BlockOf(size_t index) const { return *blocks_[index >> kBlockShift]; }
    const Wide& WideAt(uint64_t wide) const {
        return wideBlocks_[wide >> kWideShift]->points[wide & (kWidePoints - 1)];
    }

    uint64_t LinkAt(const Block& block, size_t index) const {
        if (!block.linked) {
            return 0;
        }
        const uint16_t link = block.links[index & (kBlockPoints - 1)];
        if (link != kFarLink) {
            return link;
        }
        const auto far = farLinks_.find(index);
        return far == farLinks_.end() ? 0 : far->second;
    }

    void StartGroup(uint64_t time) {
        current_->bases[fill_ >> kGroupShift] = time;
        groupBase_ = time;
    }

    // A new block, or a point kept wide.
    void AppendSlow(uint32_t pair, PerfPointType type, uint64_t time);
    uint32_t AppendWide(const Wide& point);

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<std::unique_ptr<WideBlock>> wideBlocks_;
    std::unordered_map<size_t, uint64_t> farLinks_;  // by the END's index
    Block* current_ = nullptr;
    uint64_t groupBase_ = 0;
    size_t fill_ = kBlockPoints;  // entries used in the current block
    uint64_t wideSize_ = 0;
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_PERF_POINT_STORE_H
