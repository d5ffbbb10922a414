#include "report/HtmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QEL {
namespace perf {
namespace {

TEST(HtmlTextTest, MarkupAndBytesThatAreNotTextBecomeText) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain", "isp.frame", "isp.frame"},
        {"markup", "<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
        {"script end", "</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a reference stays text", "&amp;", "&amp;amp;"},
        {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"a byte that never starts one", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut short, then markup", "\xE2\x82<", "\xEF\xBF\xBD&lt;"},
        {"cut short at the end", "x\xF0\x9F\x93", "x\xEF\xBF\xBD"},
        {"overlong", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong, three bytes", "\xE0\x80\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"controls", std::string("a\0b\x1b\x7f\xC2\x85", 7) + "\tc",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\tc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlText(c.in), c.out) << c.name;
    }
}

}  // namespace
}  // namespace perf
}  // namespace QEL
