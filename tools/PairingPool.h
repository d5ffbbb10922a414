// Pairs trace points on worker threads while the caller goes on reading.
//
// An END pairs only with STARTs of its own key, so the points are dealt out
// by key (the text module "." point, so that ("a.b","c") and ("a","b.c")
// meet on one worker): each worker pairs the keys it gets, of every perf
// pointer, in log order, through a TracePairing per pointer. The results
// are those of pairing each pointer's points in one place.
//
// Thread-safety: Add and Finish from one thread; the workers are internal.
#ifndef QEL_TOOLS_PAIRING_POOL_H
#define QEL_TOOLS_PAIRING_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PerfKeyTable.h"
#include "PerfPointType.h"
#include "TracePairing.h"

namespace QEL {
namespace perf {

class PairingPool {
public:
    PairingPool(unsigned workers, bool keepTimes);
    ~PairingPool();
    PairingPool(const PairingPool&) = delete;
    PairingPool& operator=(const PairingPool&) = delete;

    // A START or END point of the pointer `pointerId` (ppId << 32 | groupId).
    void Add(uint64_t pointerId, std::string_view module, std::string_view point, PerfPointType type, uint64_t time);

    // Waits for the workers; hands over per pointer the keys they paired and
    // the text forms of the unpaired ENDs. Call once.
    void Finish(std::unordered_map<uint64_t, std::vector<KeyData>>& keys,
                std::unordered_set<std::string>& unpairedTexts);

private:
    struct Item {
        uint64_t pointerId;
        uint64_t time;
        PerfPointType type;
        uint32_t moduleSize;
        uint32_t pointSize;
        size_t at;  // of the names in the chunk's text
    };
    struct Chunk {
        std::string text;
        std::vector<Item> items;
    };
    struct PointerPairing {
        PointerPairing(bool keepTimes, std::unordered_set<std::string>& unpairedTexts)
            : keys(keepTimes), pairing(keys, unpairedTexts) {}
        KeyTable keys;
        TracePairing pairing;
    };
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::unique_ptr<Chunk>> full;
        std::vector<std::unique_ptr<Chunk>> spare;
        bool closing = false;
        std::unique_ptr<Chunk> filling;                                          // the caller's side
        std::unordered_map<uint64_t, std::unique_ptr<PointerPairing>> pointers;  // the worker's side
        std::unordered_set<std::string> unpairedTexts;
        std::thread thread;
    };

    void Submit(Worker& worker);
    void Run(Worker& worker);

    const bool keepTimes_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool finished_ = false;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PAIRING_POOL_H
