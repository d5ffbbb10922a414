/*
 * Reads a capture in blocks of whole lines, parses the blocks on asynchronous tasks and adds their
 * perf lines to the capture on the calling thread. The blocks wait in a queue in file order and
 * are taken from its front, so the capture gets the lines in log order whichever parse ends first.
 * Line numbers are settled there too, because a parsed line knows just its place within its block.
 */
#include "CaptureReader.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "PerfLogLine.h"

namespace QEL {
namespace perf {
namespace {

constexpr size_t kBlockBytes = 1 << 20;

struct ParsedLine {
    uint64_t index;  // of the line in its block
    std::string_view text;
    PerfLogLine parsed;
};

// Whole lines of the file; the parsed lines point into `text`.
struct Block {
    std::string text;
    uint64_t lineCount = 0;
    std::vector<ParsedLine> lines;  // the perf lines only
};

void Parse(Block& block) {
    const std::string_view text(block.text);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // Text after the last newline still counts as a line, but a closing newline starts no
        // empty one: "a\nb" and "a\nb\n" both give two lines.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(from, end - from);
        PerfLogLine parsed = ParsePerfLogLine(line);
        if (parsed.kind != PerfLineKind::kOther) {
            block.lines.push_back({block.lineCount, line, parsed});
        }
        ++block.lineCount;
        from = end + 1;
    }
}

}  // namespace

bool ReadCapture(std::FILE* file, std::string_view source, PerfCapture& capture, unsigned parseThreads) {
    // The future stands second in the pair so that it is destroyed first: one from std::async
    // waits for its task, which still uses the block.
    std::deque<std::pair<std::unique_ptr<Block>, std::future<void>>> inFlight;
    uint64_t firstLine = 0;
    const auto takeOldest = [&]() {
        auto& [block, parsing] = inFlight.front();
        parsing.get();
        for (const ParsedLine& line : block->lines) {
            capture.AddParsed(line.parsed, line.text, source, firstLine + line.index + 1);
        }
        firstLine += block->lineCount;
        inFlight.pop_front();
    };

    std::string rest;  // the start of a line that the last block cut
    bool failed = false;
    while (true) {
        // On the heap, so that the task's reference and the views into the text stay good when the
        // pointer moves into the queue.
        auto block = std::make_unique<Block>();
        block->text.swap(rest);
        const size_t kept = block->text.size();
        block->text.resize(kept + kBlockBytes);
        const size_t got = std::fread(&block->text[kept], 1, kBlockBytes, file);
        block->text.resize(kept + got);
        const bool end = got < kBlockBytes;
        if (end && std::ferror(file)) {
            failed = true;
        }
        if (!end) {
            const size_t newline = block->text.rfind('\n');
            if (newline != std::string::npos) {
                // For "ab\ncd" the block keeps "ab\n" and "cd" opens the next block.
                rest.assign(block->text, newline + 1, std::string::npos);
                block->text.resize(newline + 1);
            } else {
                rest.swap(block->text);  // one line longer than a block: read on
                continue;
            }
        }
        if (!block->text.empty()) {
            Block& parsed = *block;
            inFlight.emplace_back(std::move(block), std::async(std::launch::async, [&parsed] { Parse(parsed); }));
        }
        // At most parseThreads blocks stay in flight between reads, which bounds memory; at the
        // end of the file the queue is drained.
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
