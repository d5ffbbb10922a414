// Text from a log made valid UTF-8 for an output that must be: JSON text,
// an HTML page, and text for a terminal.
//
// Names in a log (pointer descriptions, module and point names, file
// names) may hold any bytes. Well-formed UTF-8 is kept as it is; each
// maximal part of an ill-formed sequence becomes one U+FFFD, as browsers
// and other WHATWG decoders read such bytes. No other byte is lost: in
// "a\xC3(b" the "(" stays.
#ifndef QEL_TOOLS_PERF_REPORT_UTF8_REPAIR_H
#define QEL_TOOLS_PERF_REPORT_UTF8_REPAIR_H

#include <cstddef>
#include <string>
#include <string_view>

namespace QEL {
namespace perf {

// U+FFFD in UTF-8.
extern const char kReplacementCharacter[];

// The length of the well-formed UTF-8 sequence of two to four bytes at
// `text[at]`, or 0 when the bytes there are not one; `*invalid` then gets
// the length of the maximal part of a sequence that one U+FFFD replaces
// (at least 1). For a byte below 0x80 the result is 0 with `*invalid` 1:
// callers deal with those bytes first.
size_t Utf8SequenceAt(std::string_view text, size_t at, size_t* invalid);

bool IsValidUtf8(std::string_view text);

// Appends `text`, repaired as above, to `out`.
void AppendRepairedUtf8(std::string& out, std::string_view text);

// `text` itself when it is valid UTF-8, with no copy; otherwise its
// repaired form, held in `scratch`.
std::string_view RepairedUtf8(std::string_view text, std::string& scratch);

// `text` repaired as above, with each control character (C0, DEL, C1) as
// one U+FFFD too: log text for a terminal, where an escape sequence in a
// name would set the window's title, move the cursor or clear the screen,
// and where a NUL would end a C string early.
std::string TerminalText(std::string_view text);

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_PERF_REPORT_UTF8_REPAIR_H
