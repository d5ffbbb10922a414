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
        time += 37 + size.lines % 11;
        line = "I D002BB0/QEL: [PerfPointData.cpp]:AddRecord<75>: " + std::to_string(pointer + 1) + "-" +
               std::to_string(pointer) + " " + kind + " record: " + module + "," + point + suffix +
               ",time:" + std::to_string(time) + "\n";
        buffer += line;
        size.bytes += line.size();
        ++size.lines;
        if (buffer.size() >= (1 << 16)) {
            written = written && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
            buffer.clear();
        }
    };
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

}  // namespace bench
}  // namespace QEL
