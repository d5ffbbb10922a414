// A small camera-like pipeline that marks perf points with trace lines on,
// so that its log gives qel-perf percentiles, a timeline and spans for SQL.
// The log goes to standard error on the host.
//
//   perf-sample [FRAMES [slow]]
//
// FRAMES (default 20) frames of a preview pipeline, the fourth of them slow,
// and a shot every fifth frame; "slow" makes every denoise step three times
// as long, for a comparison that a CI gate catches.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "ConfigNode.h"
#include "PerfPointerBase.h"
#include "PerfPointerConfig.h"
#include "properties.h"

namespace {

void Work(int microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool slow = argc > 2 && std::strcmp(argv[2], "slow") == 0;

    // Info lines (level 2) carry the perf points; CreateConfigNode reads the
    // level. Trace lines give one line per point.
    property_set("debug.qel", "2");
    QEL::CreateConfigNode(QEL::ConfigType::JSON);
    QEL::PerfPointerConfig::Instance().perfTrace = true;

    std::shared_ptr<QEL::PerfPointerBase> preview = QEL::CreatePerfPointer();
    preview->AddDescription("preview");
    std::shared_ptr<QEL::PerfPointerBase> shots = QEL::CreatePerfPointer();
    shots->AddDescription("capture");

    // The names are made once, outside the loop: a point then costs the
    // clock read and an append.
    const std::string sensor = "sensor", vsync = "vsync";
    const std::string isp = "isp", frame = "frame", demosaic = "demosaic", denoise = "denoise";
    const std::string display = "display", present = "present";
    const std::string jpeg = "jpeg", encode = "encode";
    for (int i = 0; i < frames; ++i) {
        preview->PerfPoint(isp, frame, QEL::PerfPointType::START);
        preview->PerfPoint(sensor, vsync, QEL::PerfPointType::NORMAL);
        preview->PerfPoint(isp, demosaic, QEL::PerfPointType::START);
        Work(400 + 40 * (i % 3));
        preview->PerfPoint(isp, demosaic, QEL::PerfPointType::END);
        preview->PerfPoint(isp, denoise, QEL::PerfPointType::START);
        Work(slow ? 1800 : i == 3 ? 1500 : 600);  // the fourth frame is slow
        preview->PerfPoint(isp, denoise, QEL::PerfPointType::END);
        preview->PerfPoint(display, present, QEL::PerfPointType::START);
        Work(300);
        preview->PerfPoint(display, present, QEL::PerfPointType::END);
        preview->PerfPoint(isp, frame, QEL::PerfPointType::END);
        preview->FinishOneCall();
        if (i % 5 == 4) {
            shots->PerfPoint(jpeg, encode, QEL::PerfPointType::START);
            Work(1200);
            shots->PerfPoint(jpeg, encode, QEL::PerfPointType::END);
            shots->FinishOneCall();
        }
    }
    return 0;  // the perf pointers go here and print their statistics
}
