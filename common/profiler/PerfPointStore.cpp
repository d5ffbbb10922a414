#include "profiler/PerfPointStore.h"

namespace QEL {

void PerfPointStore::StartBlock(uint64_t time) {
    // Default-initialised on purpose (no make_unique): zeroing would touch
    // every page of the block in one PerfPoint.
    blocks_.push_back(std::unique_ptr<Block>(new Block));
    Block& block = *blocks_.back();
    block.baseTime = time;
    current_ = block.entries;
    base_ = time;
    fill_ = 0;
}

PerfPointStore::Entry PerfPointStore::AppendWide(const Point& point) {
    // The side list grows only once its block is there: a block that
    // cannot be had leaves the store as it was.
    const uint64_t wide = wideSize_;
    if ((wide & (kWidePoints - 1)) == 0) {
        wideBlocks_.push_back(std::make_unique<WideBlock>());
    }
    WideAt(wide) = point;
    ++wideSize_;
    return {static_cast<int32_t>(static_cast<uint32_t>(wide)), static_cast<uint16_t>(wide >> 32),
            static_cast<uint16_t>(((wide >> 48) << kCodeBits) | kWideCode)};
}

void PerfPointStore::SetLink(size_t index, uint64_t link) {
    Block& block = *blocks_[index >> kBlockShift];
    Entry& entry = block.entries[index & (kBlockPoints - 1)];
    if ((entry.tail & kCodeMask) == kWideCode) {
        WideAt(WideIndex(entry)).link = link;
    } else if (link <= kMaxLink) {
        entry.tail = static_cast<uint16_t>((link << kCodeBits) | (entry.tail & kCodeMask));
    } else {
        Point point = At(index);
        point.link = link;
        entry = AppendWide(point);
    }
}

}  // namespace QEL
