// Text from a log made safe to put in an HTML page: as element content, in
// a quoted attribute, or in SVG inline in the page.
//
// Everything a log gives (pointer descriptions, key names, file names, the
// first damaged line) may hold any bytes. The markup characters & < > " '
// become character references, so no text can open an element, close a
// quote or end a <script>; bytes that are not UTF-8 become U+FFFD, one for
// each maximal part of an invalid sequence (as browsers decode), and so do
// control characters other than tab and line feeds, which a page cannot
// show. The page's scripts hold no log text: they read it from the
// elements, so no JavaScript escaping is needed.
#ifndef QEL_TOOLS_PERF_REPORT_HTML_TEXT_H
#define QEL_TOOLS_PERF_REPORT_HTML_TEXT_H

#include <string>
#include <string_view>

namespace QEL {
namespace perf {

// Appends `text`, escaped as above, to `out`.
void AppendHtmlText(std::string& out, std::string_view text);

std::string HtmlText(std::string_view text);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_HTML_TEXT_H
