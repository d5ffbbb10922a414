// The kinds of performance point a caller marks.
//
// A START opens a measured span of its key (module "." point); each END is
// paired with the latest open START of its key, which closes that span.
// NORMAL points are only recorded. Any other value is recorded as given and
// otherwise ignored.
#ifndef QEL_PERF_POINT_TYPE_H
#define QEL_PERF_POINT_TYPE_H

#include <cstdint>

#include "QELExport.h"

namespace QEL {

enum class PerfPointType : int32_t {
    NORMAL = 0,
    START = 1,
    END = 2,
};

}  // namespace QEL

#endif  // QEL_PERF_POINT_TYPE_H
