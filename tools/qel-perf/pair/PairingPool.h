// Pairs trace points on worker threads while the caller goes on reading.
//
// An END pairs only with STARTs of its own key in its own perf pointer (of
// its own process), so
// the points are dealt out by pointer and key (the text module "." point,
// so that ("a.b","c") and ("a","b.c") meet): a hash picks one of kBuckets
// buckets, and each bucket goes to the next worker when it is first used,
// which spreads even a handful of keys evenly. Each worker pairs the points
// it gets in their order through a TracePairing per pointer, so the results
// are those of pairing each pointer's points in one place.
//
// Points come one by one (Add) or as chunks of one bucket filled elsewhere,
// e.g. on a parsing thread (AddChunk); the points of one bucket must be
// handed over in log order.
//
// An exception on a worker (std::bad_alloc) ends its pairing; the caller
// meets it in AddChunk (Add) or Finish, whichever comes next, so a caller
// waiting for room in the worker's queue is let go.
//
// Thread-safety: Add, AddChunk and Finish from one thread; Chunk::Add and
// BucketOf from any.
#ifndef QEL_TOOLS_PAIRING_POOL_H
#define QEL_TOOLS_PAIRING_POOL_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PerfPointType.h"
#include "pair/PerfKeyTable.h"
#include "pair/PerfPointerId.h"
#include "pair/PointSink.h"
#include "pair/TracePairing.h"

namespace QEL {
namespace perf {

class PairingPool {
public:
    static constexpr unsigned kBuckets = 64;

    // START and END points of one bucket, with copies of their names.
    class Chunk {
    public:
        void Add(const PerfPointerId& pointerId, std::string_view module, std::string_view point, PerfPointType type,
                 uint64_t time);
        size_t size() const { return items_.size(); }

    private:
        friend class PairingPool;
        struct Item {
            PerfPointerId pointerId;
            uint64_t time;
            PerfPointType type;
            uint32_t moduleSize;
            uint32_t pointSize;
            size_t at;  // of the names in text_
        };
        std::string text_;
        std::vector<Item> items_;
    };

    static unsigned BucketOf(const PerfPointerId& pointerId, std::string_view module, std::string_view point);

    // With a sink, the paired points go to it (PointSink). Starts as many of
    // the `workers` threads as it can (at least one is asked for).
    PairingPool(unsigned workers, bool keepTimes, PointSink* sink = nullptr);
    // Closes the workers without pairing what they have not taken yet.
    ~PairingPool();
    PairingPool(const PairingPool&) = delete;
    PairingPool& operator=(const PairingPool&) = delete;

    void Add(const PerfPointerId& pointerId, std::string_view module, std::string_view point, PerfPointType type,
             uint64_t time);
    void AddChunk(unsigned bucket, std::unique_ptr<Chunk> chunk);

    // The worker threads started: none when no thread could be started, and
    // then the pool must not be given points.
    size_t workerCount() const { return workers_.size(); }

    // Waits for the workers; hands over per pointer the keys they paired and
    // per process (ProcessKey) the text forms of the unpaired ENDs. Call once.
    void Finish(std::unordered_map<PerfPointerId, std::vector<KeyData>, PerfPointerIdHash>& keys,
                std::unordered_map<uint64_t, std::unordered_set<std::string>>& unpairedTexts);

private:
    struct PointerPairing {
        PointerPairing(bool keepTimes, std::unordered_set<std::string>& unpairedTexts)
            : keys(keepTimes), pairing(keys, unpairedTexts) {}
        PointerPairing(PointSink* sink, const PerfPointerId& id, std::unordered_set<std::string>& unpairedTexts)
            : keys(sink, id, PointOrigin::kTrace), pairing(keys, unpairedTexts) {}
        KeyTable keys;
        TracePairing pairing;
    };
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::unique_ptr<Chunk>> full;
        bool closing = false;
        std::exception_ptr error;  // that ended the worker's pairing
        std::unordered_map<PerfPointerId, std::unique_ptr<PointerPairing>, PerfPointerIdHash>
            pointers;                                                                 // the worker's side
        std::unordered_map<uint64_t, std::unordered_set<std::string>> unpairedTexts;  // by ProcessKey
        std::thread thread;
    };

    Worker& WorkerOf(unsigned bucket);
    void Submit(Worker& worker, std::unique_ptr<Chunk> chunk);
    void Run(Worker& worker);
    void Pair(Worker& worker);
    // Lets the workers end, those given up (`drop`) without what they have
    // queued, and waits for them.
    void Close(bool drop);

    const bool keepTimes_;
    PointSink* const sink_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::array<int, kBuckets> workerOfBucket_;  // -1 until the bucket is first used
    unsigned nextWorker_ = 0;
    std::array<std::unique_ptr<Chunk>, kBuckets> filling_;  // of Add
    bool finished_ = false;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PAIRING_POOL_H
