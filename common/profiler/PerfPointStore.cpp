#include "profiler/PerfPointStore.h"

#include <cstring>
#include <new>

namespace QEL {

void PerfPointStore::AppendSlow(uint32_t pair, PerfPointType type, uint64_t time) {
    if (fill_ == kBlockPoints) {
        // Default-initialised on purpose (no make_unique): zeroing would
        // touch every page of the block in one PerfPoint. The block is
        // listed before it is used, so a failure leaves the store as it was.
        std::unique_ptr<Block> block(new Block);
        blocks_.push_back(std::move(block));
        current_ = blocks_.back().get();
        fill_ = 0;
    }
    if ((fill_ & (kGroupPoints - 1)) == 0) {
        StartGroup(time);
    }
    const uint64_t offset = time - groupBase_;
    const uint32_t code = static_cast<uint32_t>(type);
    current_->entries[fill_] = Fits(offset, pair, code) ? Entry(offset, pair, code) : AppendWide({time, pair, type});
    ++fill_;
}

uint32_t PerfPointStore::AppendWide(const Wide& point) {
    // The side list grows only once its block is there: a block that
    // cannot be had leaves the store as it was.
    const uint64_t wide = wideSize_;
    if (wide == kMaxWide) {
        throw std::bad_alloc();
    }
    if ((wide & (kWidePoints - 1)) == 0) {
        wideBlocks_.push_back(std::make_unique<WideBlock>());
    }
    wideBlocks_[wide >> kWideShift]->points[wide & (kWidePoints - 1)] = point;
    ++wideSize_;
    return static_cast<uint32_t>(wide << kCodeBits) | kWideCode;
}

void PerfPointStore::SetLink(size_t index, uint64_t link) {
    Block& block = *blocks_[index >> kBlockShift];
    const size_t slot = index & (kBlockPoints - 1);
    if (!block.linked) {
        if (link == 0) {
            return;
        }
        std::memset(block.links, 0, sizeof(block.links));
        block.linked = true;
    }
    uint16_t& held = block.links[slot];
    if (link >= kFarLink) {
        farLinks_[index] = link;
        held = kFarLink;
        return;
    }
    if (held == kFarLink) {
        farLinks_.erase(index);
    }
    held = static_cast<uint16_t>(link);
}

}  // namespace QEL
