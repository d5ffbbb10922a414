// Capture hook of the host log stand-in, for tests of code that logs.
//
// While a sink is set, every line goes to the sink (without its trailing
// newline) instead of standard error. Setting an empty sink restores
// standard error. The sink is called under a lock, one line at a time, so it
// may append to a plain container; it must not log itself.
//
// Thread-safety: SetHostLogSink and the logging calls may run on any thread.
#ifndef QEL_HOST_HILOG_HOST_LOG_SINK_H
#define QEL_HOST_HILOG_HOST_LOG_SINK_H

#include <functional>
#include <string_view>

namespace OHOS {
namespace HiviewDFX {

using HostLogSink = std::function<void(std::string_view line)>;

// Returns the sink that was set before.
__attribute__((visibility("default"))) HostLogSink SetHostLogSink(HostLogSink sink);

}  // namespace HiviewDFX
}  // namespace OHOS

#endif  // QEL_HOST_HILOG_HOST_LOG_SINK_H
