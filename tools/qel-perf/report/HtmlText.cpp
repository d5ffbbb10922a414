#include "report/HtmlText.h"

#include <cstddef>
#include <cstdint>

#include "report/Utf8Repair.h"

namespace QEL {
namespace perf {

void AppendHtmlText(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
                        out += kReplacementCharacter;
                    } else {
                        out += c;
                    }
            }
            ++i;
            continue;
        }
        size_t invalid = 0;
        const size_t length = Utf8SequenceAt(text, i, &invalid);
        if (length == 0) {
            out += kReplacementCharacter;
            i += invalid;
            continue;
        }
        // C1 controls (U+0080..U+009F) cannot be shown either.
        if (byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
            out += kReplacementCharacter;
        } else {
            out.append(text.data() + i, length);
        }
        i += length;
    }
}

std::string HtmlText(std::string_view text) {
    std::string out;
    AppendHtmlText(out, text);
    return out;
}

}  // namespace perf
}  // namespace QEL
