/*
 * Add copies each point into the chunk its worker is filling, and Submit trades a full chunk for
 * an empty one under that worker's mutex. Run takes the chunks in queue order, pairs their items
 * and puts the emptied chunks back for reuse. One condition variable per worker serves both sides:
 * the caller waits for room, the worker for chunks or closing. Finish joins a thread before it
 * reads that worker's results, so these need no lock.
 */
#include "PairingPool.h"

#include <utility>

namespace QEL {
namespace perf {
namespace {

constexpr size_t kChunkItems = 4096;
constexpr size_t kQueuedChunks = 4;  // per worker: bounds the memory a slow worker makes the reader hold

// FNV-1a over the pointer and module "." point, without building the key:
// pointers pair apart from each other too, so both spread the work.
uint64_t KeyHash(uint64_t pointerId, std::string_view module, std::string_view point) {
    uint64_t hash = (14695981039346656037ull ^ pointerId) * 1099511628211ull;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
    };
    mix(module);
    mix(".");
    mix(point);
    return hash;
}

}  // namespace

PairingPool::PairingPool(unsigned workers, bool keepTimes) : keepTimes_(keepTimes) {
    // At least one worker, as Add takes the hash modulo their number.
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
        workers_.push_back(std::make_unique<Worker>());
        // The thread keeps this reference; the Worker is on the heap, so it stays put when
        // workers_ grows.
        Worker& worker = *workers_.back();
        worker.filling = std::make_unique<Chunk>();
        worker.thread = std::thread([this, &worker] { Run(worker); });
    }
}

PairingPool::~PairingPool() {
    // Destroying a thread that is still joinable ends the program, so an unfinished pool is
    // finished here and its results dropped.
    if (!finished_) {
        std::unordered_map<uint64_t, std::vector<KeyData>> keys;
        std::unordered_set<std::string> texts;
        Finish(keys, texts);
    }
}

void PairingPool::Add(uint64_t pointerId, std::string_view module, std::string_view point, PerfPointType type,
                      uint64_t time) {
    Worker& worker = *workers_[KeyHash(pointerId, module, point) % workers_.size()];
    Chunk& chunk = *worker.filling;
    // The offset is the text's size before the names are appended, so this must precede the
    // append. With 10 bytes there, "ab" and "c" are stored as at 10, sizes 2 and 1.
    chunk.items.push_back({pointerId, time, type, static_cast<uint32_t>(module.size()),
                           static_cast<uint32_t>(point.size()), chunk.text.size()});
    chunk.text.append(module).append(point);
    if (chunk.items.size() >= kChunkItems) {
        Submit(worker);
    }
}

void PairingPool::Submit(Worker& worker) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    // Blocks the caller while the worker is kQueuedChunks behind.
    worker.changed.wait(lock, [&worker] { return worker.full.size() < kQueuedChunks; });
    worker.full.push_back(std::move(worker.filling));
    if (worker.spare.empty()) {
        worker.filling = std::make_unique<Chunk>();
    } else {
        worker.filling = std::move(worker.spare.back());
        worker.spare.pop_back();
    }
    worker.changed.notify_all();
}

void PairingPool::Run(Worker& worker) {
    PointerPairing* last = nullptr;
    uint64_t lastId = 0;
    while (true) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock<std::mutex> lock(worker.mutex);
            worker.changed.wait(lock, [&worker] { return !worker.full.empty() || worker.closing; });
            // Closing alone does not end the loop: chunks still queued are paired first.
            if (worker.full.empty()) {
                break;
            }
            chunk = std::move(worker.full.front());
            worker.full.pop_front();
            worker.changed.notify_all();
        }
        for (const Item& item : chunk->items) {
            // Runs of items from one pointer skip the map lookup. The cached address survives a
            // rehash because the map holds unique_ptrs.
            if (last == nullptr || lastId != item.pointerId) {
                std::unique_ptr<PointerPairing>& pairing = worker.pointers[item.pointerId];
                if (pairing == nullptr) {
                    pairing = std::make_unique<PointerPairing>(keepTimes_, worker.unpairedTexts);
                }
                last = pairing.get();
                lastId = item.pointerId;
            }
            const std::string_view text(chunk->text);
            last->pairing.Add(text.substr(item.at, item.moduleSize),
                              text.substr(item.at + item.moduleSize, item.pointSize), item.type, item.time);
        }
        chunk->items.clear();
        chunk->text.clear();
        // No notify is needed: Submit does not wait for a spare, it makes a new chunk when there
        // is none.
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.spare.push_back(std::move(chunk));
    }
    // Runs on the worker's thread, before the join in Finish lets the caller read the keys.
    for (auto& [id, pairing] : worker.pointers) {
        pairing->pairing.Finish();
    }
}

void PairingPool::Finish(std::unordered_map<uint64_t, std::vector<KeyData>>& keys,
                         std::unordered_set<std::string>& unpairedTexts) {
    finished_ = true;
    for (const std::unique_ptr<Worker>& worker : workers_) {
        // The last, partly filled chunk goes out before closing is set. Submit locks the mutex
        // itself, so it must be called before the lock below.
        if (!worker->filling->items.empty()) {
            Submit(*worker);
        }
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->closing = true;
        worker->changed.notify_all();
    }
    // A second loop, so that all workers finish side by side while the first is joined.
    for (const std::unique_ptr<Worker>& worker : workers_) {
        worker->thread.join();
        for (auto& [id, pairing] : worker->pointers) {
            // A pointer's keys may be spread over several workers, so their lists are appended;
            // one key's points all went to one worker.
            std::vector<KeyData>& into = keys[id];
            for (KeyData& data : pairing->keys.keys()) {
                into.push_back(std::move(data));
            }
        }
        unpairedTexts.merge(worker->unpairedTexts);
    }
}

}  // namespace perf
}  // namespace QEL
