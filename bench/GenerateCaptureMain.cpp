// Writes the benchmarks' generated capture to standard output, for the
// runs of the qel-perf program itself in scripts/bench.sh.
//
//   qel_perf_generate --lines N | --spans N | --ever-new N
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GeneratedCapture.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "--lines") != 0 && std::strcmp(argv[1], "--spans") != 0 &&
                      std::strcmp(argv[1], "--ever-new") != 0)) {
        std::fprintf(stderr, "usage: qel_perf_generate --lines N | --spans N | --ever-new N\n");
        return 2;
    }
    const uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const bool spans = std::strcmp(argv[1], "--spans") == 0;
    QEL::bench::GeneratedSize size;
    const bool written = std::strcmp(argv[1], "--ever-new") == 0
                             ? QEL::bench::WriteEverNewCapture(stdout, count, size)
                             : QEL::bench::WriteCapture(stdout, spans ? 0 : count, spans ? count : 0, size);
    if (!written) {
        return 1;
    }
    std::fprintf(stderr, "%llu lines, %llu bytes, %llu spans\n", static_cast<unsigned long long>(size.lines),
                 static_cast<unsigned long long>(size.bytes), static_cast<unsigned long long>(size.spans));
    return 0;
}
