// A small camera-like pipeline instrumented with perf points, run with the
// trace, info and statistics outputs on at log level 2, so that its log is a
// capture for qel-perf. The host log goes to standard error. Each CONFIG
// is loaded with Init first (a file that does not load gives its Error line).
// With QEL_PERF_DEMO_PRINT_STATS=N in the environment, both perf pointers
// also print their statistics after every N frames (PrintStatInfo), as a
// program that reports while it runs does.
//
//   qel_perf_demo [FRAMES [CONFIG...]]
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ConfigNode.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "QELLog.h"

namespace {

void Work(int microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

class Span {
public:
    Span(QEL::PerfPointerBase& perf, const char* module, const char* point)
        : perf_(perf), module_(module), point_(point) {
        perf_.PerfPoint(module_, point_, QEL::PerfPointType::START);
    }
    ~Span() { perf_.PerfPoint(module_, point_, QEL::PerfPointType::END); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    QEL::PerfPointerBase& perf_;
    const std::string module_;
    const std::string point_;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 6;
    const char* printStats = std::getenv("QEL_PERF_DEMO_PRINT_STATS");
    const int printEvery = printStats != nullptr ? std::atoi(printStats) : 0;
    for (int i = 2; i < argc; ++i) {
        QEL::CreateConfigNode(QEL::ConfigType::JSON)->Init(argv[i]);
    }
    QEL::PerfPointerConfig& config = QEL::PerfPointerConfig::Instance();
    config.perfTrace = true;
    config.perfInfo = true;
    QELLog::GetInstance().level.store(QELLog::kInfoLevel);

    std::shared_ptr<QEL::PerfPointerBase> preview = QEL::CreatePerfPointer();
    preview->AddDescription("preview");
    std::shared_ptr<QEL::PerfPointerBase> capture = QEL::CreatePerfPointer();
    capture->AddDescription("capture");
    for (int frame = 0; frame < frames; ++frame) {
        {
            const Span whole(*preview, "isp", "frame");
            preview->PerfPoint("sensor", "vsync", QEL::PerfPointType::NORMAL);
            {
                const Span step(*preview, "isp", "demosaic");
                Work(400 + 40 * (frame % 3));
            }
            {
                const Span step(*preview, "isp", "denoise");
                Work(frame == 3 ? 1500 : 600);  // one slow frame
            }
            const Span step(*preview, "display", "present");
            Work(300);
        }
        preview->FinishOneCall();
        if (frame % 3 == 2) {
            const Span shot(*capture, "jpeg", "encode");
            Work(1200);
        }
        capture->FinishOneCall();
        if (printEvery > 0 && (frame + 1) % printEvery == 0) {
            preview->PrintStatInfo();
            capture->PrintStatInfo();
        }
    }
    return 0;
}
