// Durations of one key in a histogram of bounded size, for a view that
// runs for hours: the count, min, max and sum are exact, the nearest-rank
// percentiles within 1/256 (0.4%) of the exact ones.
//
// Values below 128 have a bucket each. Above, every power of two [2^e,
// 2^(e+1)) is cut into 128 buckets of width 2^(e-7); a percentile is the
// middle of the bucket that holds the value at its rank (clamped to min and
// max), at most half a width, 1/256 of the value, from it. Negative values
// (clocks that stepped back) are kept the same way by their magnitude. At
// most 2 * 7,424 counts of 8 bytes, and only the range of buckets used so
// far is held: a key whose durations span 1 us to 10 s holds about 2,200.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_BOUNDED_HISTOGRAM_H
#define QEL_TOOLS_BOUNDED_HISTOGRAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QEL {
namespace perf {

class BoundedHistogram {
public:
    static constexpr int kSubBucketBits = 7;

    void Add(int64_t value);
    void Clear();

    uint64_t count() const { return count_; }
    int64_t min() const { return min_; }  // 0 when empty
    int64_t max() const { return max_; }
    int64_t total() const { return total_; }  // wraps as the library's own sums do

    // The value at rank ceil(percent/100 * count), within the bound above;
    // 0 when empty. `percent` in 1..100.
    int64_t Percentile(unsigned percent) const;

    // Bytes of bucket storage held.
    size_t HeldBytes() const;

private:
    // The buckets of one sign, by magnitude; counts_[i] is bucket first_ + i.
    struct Side {
        uint32_t first = 0;
        std::vector<uint64_t> counts;
        void Add(uint32_t bucket);
    };

    static uint32_t BucketOf(uint64_t magnitude);
    static uint64_t MiddleOf(uint32_t bucket);

    Side positive_;  // 0 and above
    Side negative_;
    uint64_t count_ = 0;
    uint64_t negativeCount_ = 0;
    int64_t min_ = 0;
    int64_t max_ = 0;
    int64_t total_ = 0;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_BOUNDED_HISTOGRAM_H
