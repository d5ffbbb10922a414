// The points of one record group, held as 8-byte entries in blocks that
// never move: appending allocates only when a block is full (one block per
// 4096 points) and never copies a held point.
//
// An entry keeps the time as a signed 32-bit offset from its block's first
// time, the name pair's id in 16 bits, and 16 bits of type code plus the
// distance back to the START an END was paired with. A point that does not
// fit (an out-of-range type, a time more than about 35 minutes from its
// block's base, a pair id of 0xFFFF or more, a span of 16384 points or more)
// is kept whole in a side list of wide points, and its entry holds the index
// into that list. Camera runs hardly ever need one.
//
// Thread-safety: one thread at a time.
#ifndef QEL_COMMON_PROFILER_PERF_POINT_STORE_H
#define QEL_COMMON_PROFILER_PERF_POINT_STORE_H

#include <cstddef>
#include <cstdint>
#include <memory>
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
        if (fill_ == kBlockPoints) {
            StartBlock(time);
        }
        const int64_t offset = static_cast<int64_t>(time - base_);
        const uint32_t code = static_cast<uint32_t>(type);
        if (offset == static_cast<int32_t>(offset) && pair < kWidePair && code < kWideCode) {
            current_[fill_] = {static_cast<int32_t>(offset), static_cast<uint16_t>(pair), static_cast<uint16_t>(code)};
        } else {
            current_[fill_] = AppendWide({time, pair, type, 0});
        }
        ++fill_;
        ++size_;
    }

    size_t Size() const { return size_; }

    // `index` < Size().
    Point At(size_t index) const {
        const Block& block = *blocks_[index >> kBlockShift];
        const Entry& entry = block.entries[index & (kBlockPoints - 1)];
        if ((entry.tail & kCodeMask) == kWideCode) {
            return WideAt(WideIndex(entry));
        }
        return {block.baseTime + static_cast<uint64_t>(static_cast<int64_t>(entry.timeOffset)), entry.pair,
                static_cast<PerfPointType>(entry.tail & kCodeMask), static_cast<uint64_t>(entry.tail >> kCodeBits)};
    }

    uint64_t TimeAt(size_t index) const { return At(index).time; }

    // Records that the point at `index` (an END) was paired with the START
    // `link` points before it.
    void SetLink(size_t index, uint64_t link);

private:
    static constexpr size_t kBlockShift = 12;
    static constexpr size_t kBlockPoints = size_t{1} << kBlockShift;
    static constexpr size_t kWideShift = 8;
    static constexpr size_t kWidePoints = size_t{1} << kWideShift;
    static constexpr uint32_t kWidePair = 0xFFFF;
    static constexpr uint16_t kCodeBits = 2;
    static constexpr uint16_t kCodeMask = (1u << kCodeBits) - 1;
    static constexpr uint32_t kWideCode = kCodeMask;  // NORMAL, START and END take 0-2
    static constexpr uint64_t kMaxLink = (uint64_t{1} << (16 - kCodeBits)) - 1;

    // A wide entry spreads its 62-bit side-list index over all three fields.
    struct Entry {
        int32_t timeOffset;
        uint16_t pair;
        uint16_t tail;  // type code in the low bits, link above
    };
    static_assert(sizeof(Entry) == 8, "a held point is 8 bytes");

    // Left uninitialised when made: a block's pages are first touched as its
    // points are written, not all at once.
    struct Block {
        uint64_t baseTime;
        Entry entries[kBlockPoints];
    };
    struct WideBlock {
        Point points[kWidePoints];
    };

    static uint64_t WideIndex(const Entry& entry) {
        return static_cast<uint64_t>(static_cast<uint32_t>(entry.timeOffset)) | (uint64_t{entry.pair} << 32) |
               (uint64_t{static_cast<uint16_t>(entry.tail >> kCodeBits)} << 48);
    }
    Point WideAt(uint64_t wide) const { return wideBlocks_[wide >> kWideShift]->points[wide & (kWidePoints - 1)]; }
    Point& WideAt(uint64_t wide) { return wideBlocks_[wide >> kWideShift]->points[wide & (kWidePoints - 1)]; }

    void StartBlock(uint64_t time);
    Entry AppendWide(const Point& point);

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<std::unique_ptr<WideBlock>> wideBlocks_;
    Entry* current_ = nullptr;
    uint64_t base_ = 0;
    size_t fill_ = kBlockPoints;  // entries used in the current block
    size_t size_ = 0;
    uint64_t wideSize_ = 0;
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_PERF_POINT_STORE_H
