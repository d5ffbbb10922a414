#include "pair/PairingPool.h"

#include <system_error>
#include <utility>

namespace QEL {
namespace perf {
namespace {

constexpr size_t kChunkItems = 4096;
// Per worker: bounds what a slow worker makes the reader hold.
constexpr size_t kQueuedChunks = 4 * PairingPool::kBuckets;
// With a sink the workers wait for its writes: a reader far ahead of them
// would only hold more.
constexpr size_t kQueuedChunksToSink = 16;

}  // namespace

void PairingPool::Chunk::Add(const PerfPointerId& pointerId, std::string_view module, std::string_view point,
                             PerfPointType type, uint64_t time) {
    items_.push_back({pointerId, time, type, static_cast<uint32_t>(module.size()), static_cast<uint32_t>(point.size()),
                      text_.size()});
    text_.append(module).append(point);
}

// FNV-1a over the pointer and module "." point, without building the key.
unsigned PairingPool::BucketOf(const PerfPointerId& pointerId, std::string_view module, std::string_view point) {
    const uint64_t ids = (static_cast<uint64_t>(pointerId.ppId) << 32) | pointerId.groupId;
    uint64_t hash = (((14695981039346656037ull ^ ProcessKey(pointerId)) * 1099511628211ull) ^ ids) * 1099511628211ull;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
    };
    mix(module);
    mix(".");
    mix(point);
    return static_cast<unsigned>((hash ^ (hash >> 32)) % kBuckets);
}

PairingPool::PairingPool(unsigned workers, bool keepTimes, PointSink* sink) : keepTimes_(keepTimes), sink_(sink) {
    workerOfBucket_.fill(-1);
    try {
        for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
            workers_.push_back(std::make_unique<Worker>());
            Worker& worker = *workers_.back();
            worker.thread = std::thread([this, &worker] { Run(worker); });
        }
    } catch (const std::system_error&) {
        // No thread to be had: the workers started take every bucket.
        workers_.pop_back();
    } catch (...) {
        Close(true);
        throw;
    }
}

PairingPool::~PairingPool() {
    Close(!finished_);
}

void PairingPool::Close(bool drop) {
    for (const std::unique_ptr<Worker>& worker : workers_) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        if (drop) {
            worker->full.clear();
        }
        worker->closing = true;
        worker->changed.notify_all();
    }
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

PairingPool::Worker& PairingPool::WorkerOf(unsigned bucket) {
    int& worker = workerOfBucket_[bucket];
    if (worker < 0) {
        worker = static_cast<int>(nextWorker_++ % workers_.size());
    }
    return *workers_[static_cast<size_t>(worker)];
}

void PairingPool::Add(const PerfPointerId& pointerId, std::string_view module, std::string_view point,
                      PerfPointType type, uint64_t time) {
    const unsigned bucket = BucketOf(pointerId, module, point);
    std::unique_ptr<Chunk>& chunk = filling_[bucket];
    if (chunk == nullptr) {
        chunk = std::make_unique<Chunk>();
    }
    chunk->Add(pointerId, module, point, type, time);
    if (chunk->size() >= kChunkItems) {
        AddChunk(bucket, std::move(chunk));
    }
}

void PairingPool::AddChunk(unsigned bucket, std::unique_ptr<Chunk> chunk) {
    Submit(WorkerOf(bucket), std::move(chunk));
}

void PairingPool::Submit(Worker& worker, std::unique_ptr<Chunk> chunk) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    const size_t most = sink_ != nullptr ? kQueuedChunksToSink : kQueuedChunks;
    worker.changed.wait(lock, [&worker, most] { return worker.full.size() < most || worker.error != nullptr; });
    if (worker.error != nullptr) {
        std::rethrow_exception(worker.error);
    }
    worker.full.push_back(std::move(chunk));
    worker.changed.notify_all();
}

void PairingPool::Run(Worker& worker) {
    try {
        Pair(worker);
    } catch (...) {
        // Out of memory, most likely. What is queued will never be paired,
        // and a reader waiting for room must hear of it.
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.error = std::current_exception();
        worker.full.clear();
        worker.changed.notify_all();
    }
}

void PairingPool::Pair(Worker& worker) {
    PointerPairing* last = nullptr;
    PerfPointerId lastId;
    while (true) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock<std::mutex> lock(worker.mutex);
            worker.changed.wait(lock, [&worker] { return !worker.full.empty() || worker.closing; });
            if (worker.full.empty()) {
                break;
            }
            chunk = std::move(worker.full.front());
            worker.full.pop_front();
            worker.changed.notify_all();
        }
        const std::string_view text(chunk->text_);
        for (const Chunk::Item& item : chunk->items_) {
            if (last == nullptr || lastId != item.pointerId) {
                std::unique_ptr<PointerPairing>& pairing = worker.pointers[item.pointerId];
                if (pairing == nullptr) {
                    std::unordered_set<std::string>& unpaired = worker.unpairedTexts[ProcessKey(item.pointerId)];
                    pairing = sink_ != nullptr ? std::make_unique<PointerPairing>(sink_, item.pointerId, unpaired)
                                               : std::make_unique<PointerPairing>(keepTimes_, unpaired);
                }
                last = pairing.get();
                lastId = item.pointerId;
            }
            last->pairing.Add(text.substr(item.at, item.moduleSize),
                              text.substr(item.at + item.moduleSize, item.pointSize), item.type, item.time);
        }
    }
    for (auto& [id, pairing] : worker.pointers) {
        pairing->pairing.Finish();
        pairing->keys.FlushSink();
    }
}

void PairingPool::Finish(std::unordered_map<PerfPointerId, std::vector<KeyData>, PerfPointerIdHash>& keys,
                         std::unordered_map<uint64_t, std::unordered_set<std::string>>& unpairedTexts) {
    for (unsigned bucket = 0; bucket < kBuckets; ++bucket) {
        if (filling_[bucket] != nullptr && filling_[bucket]->size() > 0) {
            AddChunk(bucket, std::move(filling_[bucket]));
        }
    }
    finished_ = true;
    Close(false);
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->error != nullptr) {
            std::rethrow_exception(worker->error);
        }
    }
    for (const std::unique_ptr<Worker>& worker : workers_) {
        for (auto& [id, pairing] : worker->pointers) {
            std::vector<KeyData>& into = keys[id];
            for (KeyData& data : pairing->keys.keys()) {
                into.push_back(std::move(data));
            }
        }
        for (auto& [pid, texts] : worker->unpairedTexts) {
            unpairedTexts[pid].merge(texts);
        }
    }
}

}  // namespace perf
}  // namespace QEL
