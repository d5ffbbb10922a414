#include "report/HtmlText.h"

#include <cstddef>
#include <cstdint>

namespace QEL {
namespace perf {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 when
// the bytes there are not one; `*invalid` then gets the length of the
// maximal part of a sequence to replace by one U+FFFD (at least 1).
size_t SequenceAt(std::string_view text, size_t at, size_t* invalid) {
    const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        *invalid = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const size_t next = at + i;
        const bool fits =
            next < text.size() && byte(next) >= (i == 1 ? low : 0x80) && byte(next) <= (i == 1 ? high : 0xBF);
        if (!fits) {
            *invalid = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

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
                        out += kReplacement;
                    } else {
                        out += c;
                    }
            }
            ++i;
            continue;
        }
        size_t invalid = 0;
        const size_t length = SequenceAt(text, i, &invalid);
        if (length == 0) {
            out += kReplacement;
            i += invalid;
            continue;
        }
        // C1 controls (U+0080..U+009F) cannot be shown either.
        if (byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
            out += kReplacement;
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
