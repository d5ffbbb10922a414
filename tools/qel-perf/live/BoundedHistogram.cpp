#include "live/BoundedHistogram.h"

#include <algorithm>
#include <limits>

namespace QEL {
namespace perf {
namespace {

constexpr uint64_t kSubBuckets = uint64_t{1} << BoundedHistogram::kSubBucketBits;
// Of one sign: the exact values below kSubBuckets, then kSubBuckets for
// each power of two from 2^7 to 2^63.
constexpr size_t kBuckets = kSubBuckets + (64 - BoundedHistogram::kSubBucketBits) * kSubBuckets;
constexpr uint64_t kHalfRange = uint64_t{1} << 63;

}  // namespace

uint32_t BoundedHistogram::BucketOf(uint64_t magnitude) {
    if (magnitude < kSubBuckets) {
        return static_cast<uint32_t>(magnitude);
    }
    const int exponent = 63 - __builtin_clzll(magnitude);
    const int shift = exponent - kSubBucketBits;
    const uint64_t sub = (magnitude >> shift) - kSubBuckets;
    return static_cast<uint32_t>(kSubBuckets + static_cast<uint64_t>(shift) * kSubBuckets + sub);
}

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
    if (counts.empty() || bucket < first || bucket - first >= counts.size()) {
        // Grown a power of two's buckets at a time, and no further: the
        // vector's own doubling would hold up to twice the range.
        const uint32_t from = counts.empty() ? bucket : std::min(first, bucket);
        const uint32_t to = counts.empty() ? bucket : std::max<uint32_t>(first + counts.size() - 1, bucket);
        const size_t wanted = to - from + 1;
        const size_t capacity = std::min<size_t>((wanted + kSubBuckets - 1) / kSubBuckets * kSubBuckets, kBuckets);
        std::vector<uint64_t> grown;
        grown.reserve(std::max(capacity, wanted));
        grown.assign(wanted, 0);
        std::copy(counts.begin(), counts.end(), grown.begin() + (counts.empty() ? 0 : first - from));
        counts.swap(grown);
        first = from;
    }
    ++counts[bucket - first];
}

void BoundedHistogram::Add(int64_t value) {
    if (value >= 0) {
        positive_.Add(BucketOf(static_cast<uint64_t>(value)));
    } else {
        negative_.Add(BucketOf(0 - static_cast<uint64_t>(value)));
        ++negativeCount_;
    }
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
                const uint64_t middle = MiddleOf(negative_.first + static_cast<uint32_t>(i));
                value = middle >= kHalfRange ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(middle);
                break;
            }
        }
    } else {
        uint64_t seen = negativeCount_;
        for (size_t i = 0; i < positive_.counts.size(); ++i) {
            seen += positive_.counts[i];
            if (seen >= rank) {
                const uint64_t middle = MiddleOf(positive_.first + static_cast<uint32_t>(i));
                value = middle >= kHalfRange ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(middle);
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
