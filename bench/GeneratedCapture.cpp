/*
 * Builds synthetic log text in memory and writes it to a stdio stream in blocks of about 64 KB.
 * Both writers append whole rounds of lines through a local emit, which also adds to the caller's
 * size, and stop once those totals reach the target or a write fails. Times and names come from
 * counters, so equal arguments and an equal starting size give equal output.
 */
#include "GeneratedCapture.h"

#include <string>

namespace QEL {
namespace bench {

bool WriteCapture(std::FILE* out, uint64_t lines, uint64_t spans, GeneratedSize& size) {
    static const char* const kSteps[] = {"demosaic", "denoise", "tonemap"};
    uint64_t time = 1766400000000000;
    std::string line;
    std::string buffer;
    bool written = true;
    const auto emit = [&](int pointer, const char* kind, const char* module, const char* point, const char* suffix) {
        // The step runs from 37 to 47 with the line number. A frame has 9 lines, so its length
        // varies: the first spans 332 time units, the second 327.
        time += 37 + size.lines % 11;
        line = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + std::to_string(pointer + 1) + "-" +
               std::to_string(pointer) + " " + kind + " record: " + module + "," + point + suffix +
               ",time:" + std::to_string(time) + "\n";
        buffer += line;
        size.bytes += line.size();
        ++size.lines;
        if (buffer.size() >= (1 << 16)) {
            // After one failed block written stays false and nothing more is written. The lines
            // are already counted by then, so size is exact only on success.
            written = written && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
            buffer.clear();
        }
    };
    // Checked between frames only: from an empty size, a target of 10 lines gives 2 frames, so 18
    // lines and 8 spans.
    const auto done = [&]() { return spans != 0 ? size.spans >= spans : size.lines >= lines; };
    for (int pointer = 0; !done() && written; pointer = (pointer + 1) % 4) {
        emit(pointer, "start", "isp", "frame", " start");
        emit(pointer, "normal", "sensor", "vsync", "");
        for (const char* step : kSteps) {
            emit(pointer, "start", "isp", step, " start");
            emit(pointer, "end", "isp", step, " end");
        }
        emit(pointer, "end", "isp", "frame", " end");
        size.spans += 4;
    }
    written = written && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
    return written && std::fflush(out) == 0;
}

bool WriteEverNewCapture(std::FILE* out, uint64_t lines, GeneratedSize& size) {
    const std::string host = "I D002BB0/QEL: [PerfPointData.cpp]:";
    const std::string error =
        "E D002BB0/QEL: [PerfPointData.cpp]:CalcDuration<152>: "
        "not found startRecord for endRecord : ";
    uint64_t time = 1766400000000000;
    std::string buffer;
    bool written = true;
    const auto emit = [&](const std::string& line) {
        buffer += line;
        buffer += '\n';
        size.bytes += line.size() + 1;
        ++size.lines;
        if (buffer.size() >= (1 << 16)) {
            written = written && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
            buffer.clear();
        }
    };
    const auto trace = [&](const std::string& ids, const char* kind, const std::string& text) {
        emit(host + "AddRecord<75>: " + ids + " " + kind + " record: " + text + ",time:" + std::to_string(time));
    };
    // A round is 11 lines and 100 time units, so a target of 12 lines gives 2 rounds and 22 lines.
    for (uint64_t round = 0; size.lines < lines && written; ++round) {
        const std::string n = std::to_string(round);
        // The time moves on before the round's first line. The text is kept because the END of
        // drop and its error line share this time.
        const std::string at = ",time:" + std::to_string(time += 50);
        trace("1-0", "start", "isp,frame start");
        trace("1-0", "end", "isp,lost" + n + " end");
        trace("1-0", "start", "isp,open" + n + " start");
        trace("1-0", "end", "isp,drop end");
        emit(error + "isp,drop end" + at);
        emit(error + "isp,ghost end,time:" + std::to_string(time + 1));
        const std::string pointer = std::to_string(round + 2) + "-" + std::to_string(round + 2);
        trace(pointer, "start", "isp,step start");
        time += 20;
        trace(pointer, "end", "isp,step end");
        emit("12-22 18:00:00.123  " + std::to_string(round + 1000) +
             "  1 I C02bb0/QEL: [PerfPointData.cpp]:AddRecord<75>: "
             "1-0 start record: isp,frame start,time:" +
             std::to_string(time));
        emit(host + "Print<120>: 1-9 isp,shot,time:" + std::to_string(time));
        time += 30;
        trace("1-0", "end", "isp,frame end");
        ++size.spans;
    }
    written = written && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
    // stdio may still hold data, so a full disk can first show up at the flush.
    return written && std::fflush(out) == 0;
}

}  // namespace bench
}  // namespace QEL
