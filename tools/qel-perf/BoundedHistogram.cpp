#include "BoundedHistogram.h"

#include <algorithm>

namespace QEL {
namespace perf {
namespace {

constexpr uint64_t kSubBuckets = uint64_t{1} << BoundedHistogram::kSubBucketBits;

}  // namespace

// For 1000 the exponent is 9 and the shift 2; 1000 >> 2 is 250, so sub is 122 and the bucket 128 +
// 2 * 128 + 122 = 506. The early return also keeps zero from __builtin_clzll, whose result is
// undefined for it.
uint32_t BoundedHistogram::BucketOf(uint64_t magnitude) {
    if (magnitude < kSubBuckets) {
        return static_cast<uint32_t>(magnitude);
    }
    const int exponent = 63 - __builtin_clzll(magnitude);
    const int shift = exponent - kSubBucketBits;
    const uint64_t sub = (magnitude >> shift) - kSubBuckets;
    return static_cast<uint32_t>(kSubBuckets + static_cast<uint64_t>(shift) * kSubBuckets + sub);
}

// Reverses BucketOf: 506 gives shift 2 and lower bound 250 << 2 = 1000, with width 4, so the
// middle is 1001.
uint64_t BoundedHistogram::MiddleOf(uint32_t bucket) {
    if (bucket < kSubBuckets) {
        return bucket;
    }
    const uint64_t above = bucket - kSubBuckets;
    const uint64_t shift = above / kSubBuckets;
    const uint64_t lower = (kSubBuckets + above % kSubBuckets) << shift;
    const uint64_t width = uint64_t{1} << shift;
    return lower + (width - 1) / 2;
}

void BoundedHistogram::Side::Add(uint32_t bucket) {
    if (counts.empty()) {
        first = bucket;
        counts.assign(1, 0);
    } else if (bucket < first) {
        counts.insert(counts.begin(), first - bucket, 0);
        first = bucket;
    } else if (bucket - first >= counts.size()) {
        counts.resize(bucket - first + 1, 0);
    }
    ++counts[bucket - first];
}

void BoundedHistogram::Add(int64_t value) {
    if (value >= 0) {
        positive_.Add(BucketOf(static_cast<uint64_t>(value)));
    } else {
        // Negated as unsigned, since the lowest int64_t has no positive counterpart; its magnitude
        // comes out as 2^63.
        negative_.Add(BucketOf(0 - static_cast<uint64_t>(value)));
        ++negativeCount_;
    }
    // Tests count_ before it is raised below, so the first value replaces the initial zeros.
    min_ = count_ == 0 ? value : std::min(min_, value);
    max_ = count_ == 0 ? value : std::max(max_, value);
    total_ = static_cast<int64_t>(static_cast<uint64_t>(total_) + static_cast<uint64_t>(value));
    ++count_;
}

void BoundedHistogram::Clear() {
    *this = BoundedHistogram();
}

int64_t BoundedHistogram::Percentile(unsigned percent) const {
    if (count_ == 0) {
        return 0;
    }
    const uint64_t rank = std::max<uint64_t>(1, (percent * count_ + 99) / 100);
    int64_t value = 0;
    if (rank <= negativeCount_) {
        // The most negative come first: the largest magnitudes.
        uint64_t seen = 0;
        for (size_t i = negative_.counts.size(); i-- > 0;) {
            seen += negative_.counts[i];
            if (seen >= rank) {
                value = static_cast<int64_t>(0 - MiddleOf(negative_.first + static_cast<uint32_t>(i)));
                break;
            }
        }
    } else {
        uint64_t seen = negativeCount_;
        for (size_t i = 0; i < positive_.counts.size(); ++i) {
            seen += positive_.counts[i];
            if (seen >= rank) {
                value = static_cast<int64_t>(MiddleOf(positive_.first + static_cast<uint32_t>(i)));
                break;
            }
        }
    }
    return std::clamp(value, min_, max_);
}

size_t BoundedHistogram::HeldBytes() const {
    return (positive_.counts.capacity() + negative_.counts.capacity()) * sizeof(uint64_t);
}

}  // namespace perf
}  // namespace QEL
