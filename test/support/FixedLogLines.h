// A store of log lines that never allocates, so a test can capture what the
// library logs while allocations are made to fail. Lines longer than
// kWidth bytes are cut there; lines past kCapacity are counted, not kept.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TEST_SUPPORT_FIXED_LOG_LINES_H
#define QEL_TEST_SUPPORT_FIXED_LOG_LINES_H

#include <cstddef>
#include <string_view>

namespace QEL {
namespace test {

class FixedLogLines {
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::size_t kWidth = 320;

    static void Add(std::string_view line);
    static void Clear();
    static std::size_t Count();
    static std::size_t Overflow();
    static std::string_view Line(std::size_t index);
};

}  // namespace test
}  // namespace QEL

#endif  // QEL_TEST_SUPPORT_FIXED_LOG_LINES_H
