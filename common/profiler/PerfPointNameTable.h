// The (module, point) name pairs one record group has seen, each interned
// once, and the record keys they join to.
//
// A pair keeps its two names, the id of its key and the pairs that followed
// it lately: a caller marks the same few points in the same order call after
// call, so the pair asked for next is almost always the last one or one of
// its two recent successors, found by comparing names, without hashing.
// Other pairs are found through a hash index. Pairs whose joined texts are
// equal, such as ("a.b", "c") and ("a", "b.c"), share one key: one pairing
// slot and one statistics entry, while each keeps its own names for printing.
//
// Thread-safety: one thread at a time.
#ifndef QEL_COMMON_PROFILER_PERF_POINT_NAME_TABLE_H
#define QEL_COMMON_PROFILER_PERF_POINT_NAME_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QEL {

struct StatData;

class PerfPointNameTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct Pair {
        std::string module;
        std::string point;
        size_t hash;
        uint32_t key;
        uint32_t next[2];  // recent successors, most recent first
    };

    // The group's pairing and statistics state lives with the key, so
    // pairing and folding never look a text up.
    struct Key {
        std::string text;  // module "." point
        size_t openStart;  // index + 1 of its open START; 0 when none is open
        StatData* stat;    // its entry in the statistics table being folded into
        // openStart as it was before pairing pass `savedPass` first changed
        // it, so that a pass that cannot finish is undone.
        size_t savedOpenStart;
        uint64_t savedPass;
    };

    PerfPointNameTable() = default;
    PerfPointNameTable(const PerfPointNameTable&) = delete;
    PerfPointNameTable& operator=(const PerfPointNameTable&) = delete;

    // The id of (module, point), interned on first sight.
    uint32_t Intern(std::string_view module, std::string_view point) {
        const uint32_t id = FindRecent(module, point);
        return id != kNone ? id : InternSlow(module, point);
    }

    // The id of (module, point) when it is the last pair or one of its recent
    // successors, else kNone. Allocates nothing.
    uint32_t FindRecent(std::string_view module, std::string_view point) {
        if (last_ != kNone) {
            const Pair& last = pairs_[last_];
            if (Equal(last, module, point)) {
                return last_;
            }
            for (const uint32_t next : last.next) {
                if (next != kNone && Equal(pairs_[next], module, point)) {
                    last_ = next;
                    return next;
                }
            }
        }
        return kNone;
    }

    const Pair& PairAt(uint32_t id) const { return pairs_[id]; }
    Key& KeyOf(uint32_t pair) { return keys_[pairs_[pair].key]; }
    std::vector<Key>& Keys() { return keys_; }

private:
    static bool Equal(const Pair& pair, std::string_view module, std::string_view point) {
        return pair.module.size() == module.size() && pair.point.size() == point.size() &&
               SameBytes(pair.module.data(), module.data(), module.size()) &&
               SameBytes(pair.point.data(), point.data(), point.size());
    }

    // Names are short: two overlapping loads compare most of them without a
    // call to memcmp. Reads stay within the `size` bytes of each side.
    static bool SameBytes(const char* a, const char* b, size_t size) {
        if (size >= 8) {
            return size <= 16 ? Load<uint64_t>(a) == Load<uint64_t>(b) &&
                                    Load<uint64_t>(a + size - 8) == Load<uint64_t>(b + size - 8)
                              : std::memcmp(a, b, size) == 0;
        }
        if (size >= 4) {
            return Load<uint32_t>(a) == Load<uint32_t>(b) &&
                   Load<uint32_t>(a + size - 4) == Load<uint32_t>(b + size - 4);
        }
        return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
    }

    template <typename Word>
    static Word Load(const char* bytes) {
        Word word;
        std::memcpy(&word, bytes, sizeof(word));
        return word;
    }

    uint32_t InternSlow(std::string_view module, std::string_view point);
    uint32_t Find(std::string_view module, std::string_view point, size_t hash) const;
    uint32_t Add(std::string_view module, std::string_view point, size_t hash);
    void Place(uint32_t id);

    std::vector<Pair> pairs_;
    std::vector<Key> keys_;
    std::vector<uint32_t> index_;  // open addressing by pair hash: id + 1, 0 when empty
    std::unordered_map<std::string, uint32_t> keyIds_;
    uint32_t last_ = kNone;
};

}  // namespace QEL

#endif  // QEL_COMMON_PROFILER_PERF_POINT_NAME_TABLE_H
