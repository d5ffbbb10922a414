#include "pair/CaptureReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "read/PerfLogLine.h"

namespace QEL {
namespace perf {
namespace {

struct ParsedLine {
    uint64_t index;  // of the line in its block
    std::string_view text;
    PerfLogLine parsed;
};

// Whole lines of the file; the parsed lines point into `text`.
struct Block {
    std::string text;
    bool last = false;  // the file's last block
    uint64_t lineCount = 0;
    // The widest time of the file before the block, as far as the parse
    // knew it, and of the block's lines so far; the narrowest final time
    // taken as whole against the first.
    unsigned widestBefore = 0;
    unsigned widest = 0;
    unsigned narrowestTaken = ~0u;
    std::vector<ParsedLine> lines;  // the perf lines only, but for those in `pairing`
    // With a pairing pool: the trace START and END points, by bucket, and
    // the pointers they belong to.
    std::array<std::unique_ptr<PairingPool::Chunk>, PairingPool::kBuckets> pairing;
    std::vector<PerfPointerId> tracePointers;
};

// Deals a trace START or END out to its bucket; false for other lines.
bool DealOut(const PerfLogLine& parsed, uint32_t capture, Block& block) {
    if (parsed.kind != PerfLineKind::kTrace || parsed.record.type == PerfPointType::NORMAL) {
        return false;
    }
    const PerfPointerId pointerId{parsed.pid == 0 ? capture : 0, parsed.pid, parsed.schedulerId, parsed.groupId};
    const unsigned bucket = PairingPool::BucketOf(pointerId, parsed.record.module, parsed.record.point);
    std::unique_ptr<PairingPool::Chunk>& chunk = block.pairing[bucket];
    if (chunk == nullptr) {
        chunk = std::make_unique<PairingPool::Chunk>();
    }
    chunk->Add(pointerId, parsed.record.module, parsed.record.point, parsed.record.type, parsed.record.time);
    if (block.tracePointers.empty() || block.tracePointers.back() != pointerId) {
        block.tracePointers.push_back(pointerId);
    }
    return true;
}

void Parse(Block& block, bool dealOut, uint32_t capture) {
    const std::string_view text(block.text);
    block.widest = block.widestBefore;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(from, end - from);
        PerfLogLine parsed = end == text.size() && block.last ? ParseLastLine(line) : ParsePerfLogLine(line);
        if (parsed.kind != PerfLineKind::kOther) {
            if (CheckFinalTime(parsed, block.widest) && parsed.finalTimeDigits != 0) {
                block.narrowestTaken = std::min<unsigned>(block.narrowestTaken, parsed.finalTimeDigits);
            }
            if (!(dealOut && DealOut(parsed, capture, block))) {
                block.lines.push_back({block.lineCount, line, parsed});
            }
        }
        ++block.lineCount;
        from = end + 1;
    }
}

// Parses the block again, knowing the file's widest time before it.
void Reparse(Block& block, bool dealOut, uint32_t capture, unsigned widestBefore) {
    block.lineCount = 0;
    block.lines.clear();
    for (std::unique_ptr<PairingPool::Chunk>& chunk : block.pairing) {
        chunk.reset();
    }
    block.tracePointers.clear();
    block.widestBefore = widestBefore;
    block.narrowestTaken = ~0u;
    Parse(block, dealOut, capture);
}

}  // namespace

bool ReadCapture(std::FILE* file, std::string_view source, PerfCapture& capture, unsigned parseThreads) {
    std::deque<std::pair<std::unique_ptr<Block>, std::future<void>>> inFlight;
    const uint32_t captureNumber = capture.BeginCapture(source);
    const bool dealOut = capture.pairingPool() != nullptr;
    uint64_t firstLine = 0;
    unsigned widest = 0;  // of the file's blocks taken
    const auto takeOldest = [&]() {
        auto& [block, parsing] = inFlight.front();
        parsing.get();
        // A block parsed before the ones ahead of it were did not know how
        // wide their times were: a time it took narrower than those is cut.
        // Rare (a cut line, or a clock stepped back by a digit), so the
        // block is parsed again here.
        if (block->narrowestTaken < widest) {
            Reparse(*block, dealOut, captureNumber, widest);
        }
        widest = std::max(widest, block->widest);
        for (const ParsedLine& line : block->lines) {
            capture.AddParsed(line.parsed, line.text, source, firstLine + line.index + 1);
        }
        if (PairingPool* pool = capture.pairingPool()) {
            std::sort(block->tracePointers.begin(), block->tracePointers.end());
            block->tracePointers.erase(std::unique(block->tracePointers.begin(), block->tracePointers.end()),
                                       block->tracePointers.end());
            for (const PerfPointerId& id : block->tracePointers) {
                capture.NoteTracePointer(id);
            }
            for (unsigned bucket = 0; bucket < PairingPool::kBuckets; ++bucket) {
                if (block->pairing[bucket] != nullptr) {
                    pool->AddChunk(bucket, std::move(block->pairing[bucket]));
                }
            }
        }
        firstLine += block->lineCount;
        inFlight.pop_front();
    };

    std::string rest;  // the start of a line that the last block cut
    bool failed = false;
    while (true) {
        auto block = std::make_unique<Block>();
        block->text.swap(rest);
        const size_t kept = block->text.size();
        block->text.resize(kept + kReadBlockBytes);
        const size_t got = std::fread(&block->text[kept], 1, kReadBlockBytes, file);
        block->text.resize(kept + got);
        const bool end = got < kReadBlockBytes;
        if (end && std::ferror(file)) {
            failed = true;
        }
        block->last = end;
        if (!end) {
            // What was kept from the last block holds no newline, so only
            // the new part is searched: a line longer than many blocks is
            // not searched again and again.
            const void* found = got > 0 ? ::memrchr(&block->text[kept], '\n', got) : nullptr;
            const size_t newline = found != nullptr
                                       ? static_cast<size_t>(static_cast<const char*>(found) - block->text.data())
                                       : std::string::npos;
            if (newline != std::string::npos) {
                rest.assign(block->text, newline + 1, std::string::npos);
                block->text.resize(newline + 1);
            } else {
                rest.swap(block->text);  // one line longer than a block: read on
                continue;
            }
        }
        if (!block->text.empty()) {
            Block& parsed = *block;
            // Parsed on the spot when no thread can be started, or none is
            // wanted.
            const std::launch policy =
                parseThreads > 0 ? std::launch::async | std::launch::deferred : std::launch::deferred;
            inFlight.emplace_back(std::move(block), std::async(policy, [&parsed, dealOut, captureNumber] {
                                      Parse(parsed, dealOut, captureNumber);
                                  }));
        }
        while (!inFlight.empty() && (end || inFlight.size() > parseThreads)) {
            takeOldest();
        }
        if (end) {
            break;
        }
    }
    return !failed;
}

}  // namespace perf
}  // namespace QEL
