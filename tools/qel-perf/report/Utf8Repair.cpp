#include "report/Utf8Repair.h"

#include <cstdint>

namespace QEL {
namespace perf {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";

size_t Utf8SequenceAt(std::string_view text, size_t at, size_t* invalid) {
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

namespace {

// The offset of the first byte of `text` that is not part of well-formed
// UTF-8, or text.size().
size_t FirstInvalid(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        size_t invalid = 0;
        const size_t length = Utf8SequenceAt(text, at, &invalid);
        if (length == 0) {
            return at;
        }
        at += length;
    }
    return at;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    return FirstInvalid(text) == text.size();
}

void AppendRepairedUtf8(std::string& out, std::string_view text) {
    size_t at = FirstInvalid(text);
    out.reserve(out.size() + text.size());
    out.append(text.data(), at);
    while (at < text.size()) {
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        size_t invalid = 0;
        const size_t length = Utf8SequenceAt(text, at, &invalid);
        if (length == 0) {
            out += kReplacementCharacter;
            at += invalid;
        } else {
            out.append(text.data() + at, length);
            at += length;
        }
    }
}

std::string_view RepairedUtf8(std::string_view text, std::string& scratch) {
    if (IsValidUtf8(text)) {
        return text;
    }
    scratch.clear();
    AppendRepairedUtf8(scratch, text);
    return scratch;
}

std::string TerminalText(std::string_view text) {
    std::string valid;
    AppendRepairedUtf8(valid, text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += kReplacementCharacter;
        } else if (byte == 0xC2 && static_cast<uint8_t>(valid[i + 1]) < 0xA0) {  // C1 controls
            out += kReplacementCharacter;
            ++i;
        } else {
            out += valid[i];
        }
    }
    return out;
}

}  // namespace perf
}  // namespace QEL
