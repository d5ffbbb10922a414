#include "tables/TableExport.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "pair/CaptureReader.h"
#include "pair/PerfCapture.h"
#include "report/PerfReport.h"
#include "report/Utf8Repair.h"

namespace QEL {
namespace perf {

void ReportDamage(const CaptureResult& capture) {
    if (capture.skippedLines > 0) {
        std::fprintf(stderr, "qel-perf: skipped %" PRIu64 " damaged perf %s, not read; first one: %s\n",
                     capture.skippedLines, capture.skippedLines == 1 ? "line" : "lines",
                     TerminalText(capture.firstSkipped).c_str());
    }
    if (capture.negativeSpans > 0) {
        std::fprintf(stderr,
                     "qel-perf: %" PRIu64
                     " %s below 0: an END earlier than its START, the wall clock stepped back "
                     "(counted per key)\n",
                     capture.negativeSpans, capture.negativeSpans == 1 ? "span" : "spans");
    }
}

int ExportTables(CaptureTables& tables, const std::string& outName, const std::vector<std::string>& logs,
                 unsigned threads) {
    // Out of memory is reported by main; no part of the capture being
    // written may stay.
    bool anyPerfLines = false;
    try {
        const std::vector<std::string> names = logs.empty() ? std::vector<std::string>{"-"} : logs;
        if (!tables.BeginCapture()) {
            std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tables.error()).c_str());
            return 1;
        }
        PerfCapture capture(false, threads, &tables);
        std::string sources;
        for (const std::string& name : names) {
            const bool isStdin = name == "-";
            const std::string source = isStdin ? "stdin" : name;
            std::FILE* file = isStdin ? stdin : std::fopen(name.c_str(), "rb");
            if (file == nullptr) {
                tables.AbortCapture();
                std::fprintf(stderr, "qel-perf: %s: cannot open: %s\n", TerminalText(name).c_str(),
                             std::strerror(errno));
                return 1;
            }
            const bool read = ReadCapture(file, source, capture, threads);
            const int readError = errno;
            if (!isStdin) {
                std::fclose(file);
            }
            if (tables.failed()) {
                break;
            }
            if (!read) {
                tables.AbortCapture();
                std::fprintf(stderr, "qel-perf: %s: cannot read: %s\n", TerminalText(source).c_str(),
                             std::strerror(readError));
                return 1;
            }
            sources += (sources.empty() ? "" : ", ") + source;
        }
        const CaptureResult result = capture.Finish();
        if (tables.failed()) {
            tables.AbortCapture();
            std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tables.error()).c_str());
            return 1;
        }
        ReportDamage(result);
        anyPerfLines = HasPerfLines(result);
        // Names for people: the line goes to a terminal as often as not.
        const std::string out = TerminalText(outName);
        const std::string from = TerminalText(sources);
        if (!anyPerfLines) {
            // No empty capture: a run without perf lines leaves the tables
            // as they were.
            tables.AbortCapture();
            std::printf("%s: no capture from %s: no perf lines\n", out.c_str(), from.c_str());
        } else if (!tables.EndCapture(result)) {
            tables.AbortCapture();
            std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tables.error()).c_str());
            return 1;
        } else {
            // Said before the capture is published: a run that cannot say it
            // fails and leaves the tables as they were, so that a script
            // that runs it again does not store the capture twice.
            errno = 0;
            std::printf("%s: capture %" PRId64 " from %s: %" PRIu64 " pointers, %" PRIu64 " spans, %" PRIu64
                        " points\n",
                        out.c_str(), tables.captureId(), from.c_str(), tables.pointerRows(), tables.spanRows(),
                        tables.pointRows());
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                const int why = errno != 0 ? errno : EIO;
                tables.AbortCapture();
                std::fprintf(stderr, "qel-perf: cannot write the output: %s\n", std::strerror(why));
                return 1;
            }
            if (!tables.PublishCapture()) {
                std::fprintf(stderr, "qel-perf: %s\n", TerminalText(tables.error()).c_str());
                return 1;
            }
        }
    } catch (const std::bad_alloc&) {
        tables.AbortCapture();
        throw;
    }
    if (!anyPerfLines) {
        std::fputs(kNoPerfLines, stderr);
        return 1;
    }
    return 0;
}

}  // namespace perf
}  // namespace QEL
