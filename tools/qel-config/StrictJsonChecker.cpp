/*
 * Walks the text once with a cursor, pos_, and stops at the first thing strict JSON does not
 * allow. Run reads the outermost value, then Step takes one member, element or closing bracket at
 * a time from the innermost open container until depth_ is back at zero. BeginValue reads a scalar
 * whole but only pushes a Level for an opening bracket, so nesting grows levels_ and not the call
 * stack. A reading method that returns false has normally filled in the Problem through Fail, and
 * its callers just pass the false up; Hex4 and AddName leave the wording to their caller.
 */
#include "StrictJsonChecker.h"

#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

namespace QEL {
namespace configtool {
namespace {

// An object's member names are compared in a list while they are few and
// in a hash set once there are more.
constexpr size_t kListedNames = 16;
// A duplicate name longer than this is shown cut, so a huge key does not
// make a huge message.
constexpr size_t kShownNameBytes = 64;

// One open container. Names are held per level, so the same name in two different objects is no
// duplicate; an array leaves both name stores empty.
struct Level {
    bool object = false;
    bool empty = true;  // nothing read since the bracket
    std::vector<std::string> names;
    std::unordered_set<std::string> hashed;
    // Once set, hashed holds every name of the object, and names is neither searched nor added to.
    bool useHash = false;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Code 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. A lone surrogate takes
// the three-byte branch (0xD800 gives ED A0 80). Raw text cannot contain those bytes, since
// Utf8Length refuses them, so such a name matches only another escaped one.
void AppendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `rest`
// (whose first byte is 0x80 or more); 0 when it is not one.
size_t Utf8Length(std::string_view rest) {
    // Past the end this yields 0, which is below every lower bound used here, so a sequence cut
    // off by the end of the text fails the range checks without a length test.
    const auto byte = [&rest](size_t i) { return i < rest.size() ? static_cast<uint8_t>(rest[i]) : 0u; };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Leads 0x80 to 0xC1 match no branch: they are continuation bytes, or could only start an
    // overlong two-byte form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has a range that depends on the lead; E0 80 80, an overlong zero, fails
    // here because 0x80 is below 0xA0.
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Good for one Run, as pos_ and depth_ are not reset. It holds a view and a reference, so the text
// and the Problem must outlive it.
class Scanner {
public:
    Scanner(std::string_view text, StrictJsonChecker::Problem& problem) : text_(text), problem_(problem) {}

    // True when a problem was found.
    bool Run() {
        // jsoncpp skips a UTF-8 byte order mark, and JSON lets readers do so.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
        SkipSpace();
        if (!BeginValue()) {
            return true;
        }
        // A scalar document leaves depth_ at 0 and skips the loop. For {"a":[1]} Step runs four
        // times: the name with its '[', the 1, the ']' and the '}'.
        while (depth_ > 0) {
            if (!Step()) {
                return true;
            }
        }
        SkipSpace();
        if (pos_ < text_.size()) {
            Fail(pos_, Here() == '/' ? "comment" : "text after the document");
            return true;
        }
        return false;
    }

private:
    // The '\0' at the end matches no character the grammar looks for, so callers can compare
    // without a bounds check. A NUL byte in the text looks the same, which is why the end itself
    // is tested with AtEnd.
    char Here() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }

    // Always false, so that a caller can return it.
    bool Fail(size_t at, std::string reason) {
        problem_.offset = at;
        problem_.reason = std::move(reason);
        return false;
    }

    // What stands where `expected` should: a comment, the end, or another
    // character.
    bool Unexpected(const char* expected) {
        if (AtEnd()) {
            return Fail(pos_, std::string(expected) + " expected at the end of the document");
        }
        if (Here() == '/') {
            return Fail(pos_, "comment");
        }
        return Fail(pos_, std::string(expected) + " expected");
    }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    // Levels above depth_ stay allocated and are reused by the next container at that depth, so
    // every field has to be reset here or names of a closed sibling would count as duplicates.
    // Growing levels_ can move its elements and invalidate a Level reference held by a caller.
    Level& Push(bool object) {
        if (depth_ == levels_.size()) {
            levels_.emplace_back();
        }
        Level& level = levels_[depth_++];
        level.object = object;
        level.empty = true;
        level.names.clear();
        level.hashed.clear();
        level.useHash = false;
        return level;
    }

    // One member or element of the innermost container, or its closing
    // bracket.
    bool Step() {
        // In range because Run calls this only while depth_ is above 0.
        Level& level = levels_[depth_ - 1];
        const char closer = level.object ? '}' : ']';
        SkipSpace();
        // Straight after the bracket no comma is due. In "[,1]" the comma therefore reaches
        // BeginValue and is reported as "value expected".
        if (level.empty) {
            if (Here() == closer) {
                ++pos_;
                --depth_;
                return true;
            }
        } else if (Here() == ',') {
            // Kept so that a trailing comma is reported at the comma, not at the bracket found
            // after it.
            const size_t comma = pos_++;
            SkipSpace();
            if (Here() == closer) {
                return Fail(comma, "trailing comma");
            }
        } else if (Here() == closer) {
            ++pos_;
            --depth_;
            return true;
        } else {
            return Unexpected(level.object ? "',' or '}'" : "',' or ']'");
        }
        level.empty = false;
        if (level.object) {
            if (Here() != '"') {
                return Unexpected("member name");
            }
            // The opening quote, where a duplicate is reported. With "ab" at 10, pos_ ends at 14,
            // and the substr below takes 2 bytes from 11: the spelling without its quotes.
            const size_t start = pos_;
            name_.clear();
            if (!String(&name_)) {
                return false;
            }
            // Compares the decoded name, while the message shows the spelling in the text. The
            // name is stored before its value is read, so nested objects can reuse name_.
            if (!AddName(level, name_)) {
                return Fail(start, "duplicate key \"" + Shown(text_.substr(start + 1, pos_ - start - 2)) + "\"");
            }
            SkipSpace();
            if (Here() != ':') {
                return Unexpected("':'");
            }
            ++pos_;
            SkipSpace();
        }
        // May push a level: `level` is not used after this.
        return BeginValue();
    }

    // A scalar read whole, or the opening bracket of a container.
    bool BeginValue() {
        switch (Here()) {
            case '{':
                ++pos_;
                Push(true);
                return true;
            case '[':
                ++pos_;
                Push(false);
                return true;
            case '"':
                // A string value is only checked; nothing needs its decoded text.
                return String(nullptr);
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                if (Here() == '-' || IsDigit(Here())) {
                    return Number();
                }
                return Unexpected("value");
        }
    }

    // Looks at the word alone. In "[truex]" this succeeds, and the next Step rejects the 'x'
    // because it is neither a comma nor the closing bracket.
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            return Unexpected("value");
        }
        pos_ += word.size();
        return true;
    }

    // Every failure is reported at the number's first character, its sign included, however far
    // the scan had come.
    bool Number() {
        const size_t start = pos_;
        if (Here() == '-') {
            ++pos_;
        }
        if (!IsDigit(Here())) {
            return Fail(start, "malformed number");
        }
        // A single zero may still stand before a fraction, an exponent or the end: "0", "-0" and
        // "0.5" pass, "01" and "-01" do not.
        if (Here() == '0' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])) {
            return Fail(start, "leading zero in a number");
        }
        SkipDigits();
        if (Here() == '.') {
            ++pos_;
            if (!IsDigit(Here())) {
                return Fail(start, "malformed number");
            }
            SkipDigits();
        }
        if (Here() == 'e' || Here() == 'E') {
            ++pos_;
            if (Here() == '+' || Here() == '-') {
                ++pos_;
            }
            if (!IsDigit(Here())) {
                return Fail(start, "malformed number");
            }
            SkipDigits();
        }
        // jsoncpp's number runs on over these ("1.5.2", "1e5e"); JSON's does not.
        const char next = Here();
        if (next == '.' || next == 'e' || next == 'E' || next == '+' || next == '-') {
            return Fail(start, "malformed number");
        }
        return true;
    }

    void SkipDigits() {
        while (IsDigit(Here())) {
            ++pos_;
        }
    }

    // The string at pos_ (its opening quote), decoded into `decoded` when
    // that is given.
    bool String(std::string* decoded) {
        // Each turn of the loop below takes a run of plain bytes and then the one thing that ended
        // it: the closing quote, a fault, a multi-byte character or an escape.
        ++pos_;
        while (true) {
            const size_t runStart = pos_;
            // The common bytes in one run, copied at once.
            while (pos_ < text_.size()) {
                // Unsigned, because where char is signed a byte of 0x80 or more would be negative
                // and pass for a control character.
                const auto c = static_cast<uint8_t>(text_[pos_]);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
                    break;
                }
                ++pos_;
            }
            if (decoded != nullptr) {
                decoded->append(text_.data() + runStart, pos_ - runStart);
            }
            if (AtEnd()) {
                return Fail(pos_, "unterminated string");
            }
            const auto c = static_cast<uint8_t>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                char reason[64];
                std::snprintf(reason, sizeof reason, "control character U+%04X in a string", c);
                return Fail(pos_, reason);
            }
            if (c >= 0x80) {
                const size_t length = Utf8Length(text_.substr(pos_));
                if (length == 0) {
                    return Fail(pos_, "invalid UTF-8 in a string");
                }
                if (decoded != nullptr) {
                    decoded->append(text_.data() + pos_, length);
                }
                pos_ += length;
                continue;
            }
            // Only a backslash is left at this point, as the other bytes that end a run were dealt
            // with above.
            if (!Escape(decoded)) {
                return false;
            }
        }
    }

    // The escape at pos_ (its backslash).
    bool Escape(std::string* decoded) {
        // At the end of the text the kind reads as '\0' and falls to the default case, so a final
        // backslash is an invalid escape, reported at the backslash.
        const size_t start = pos_++;
        const char kind = Here();
        const char* simple = nullptr;
        switch (kind) {
            case '"':
                simple = "\"";
                break;
            case '\\':
                simple = "\\";
                break;
            case '/':
                simple = "/";
                break;
            case 'b':
                simple = "\b";
                break;
            case 'f':
                simple = "\f";
                break;
            case 'n':
                simple = "\n";
                break;
            case 'r':
                simple = "\r";
                break;
            case 't':
                simple = "\t";
                break;
            case 'u':
                break;
            default:
                return Fail(start, "invalid escape in a string");
        }
        // Passes the letter after the backslash; for 'u' this puts pos_ on the first hex digit,
        // where Hex4 starts.
        ++pos_;
        if (simple != nullptr) {
            if (decoded != nullptr) {
                *decoded += simple;
            }
            return true;
        }
        uint32_t code = 0;
        if (!Hex4(code)) {
            return Fail(start, "invalid escape in a string");
        }
        // A surrogate pair is one character; a lone half is kept as it is,
        // so that two names compare equal only when they are spelt alike.
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const size_t back = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
                pos_ = back;
            }
        }
        if (decoded != nullptr) {
            AppendUtf8(code, *decoded);
        }
        return true;
    }

    bool Hex4(uint32_t& code) {
        // pos_ never passes the end of the text, so the subtraction cannot wrap. On failure pos_
        // stays put, though code may hold a partial value.
        if (text_.size() - pos_ < 4) {
            return false;
        }
        code = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int digit = HexValue(text_[pos_ + i]);
            if (digit < 0) {
                return false;
            }
            code = code * 16 + static_cast<uint32_t>(digit);
        }
        pos_ += 4;
        return true;
    }

    // False when the object already has a member of this name.
    static bool AddName(Level& level, const std::string& name) {
        if (level.useHash) {
            return level.hashed.insert(name).second;
        }
        for (const std::string& seen : level.names) {
            if (seen == name) {
                return false;
            }
        }
        // The first 16 names go into the list. The 17th, already known to be new from the search
        // above, moves them all into the set, and later names are checked there alone.
        if (level.names.size() < kListedNames) {
            level.names.push_back(name);
            return true;
        }
        level.hashed.insert(level.names.begin(), level.names.end());
        level.hashed.insert(name);
        level.useHash = true;
        return true;
    }

    // A name as spelt in the file, cut to kShownNameBytes at a character
    // boundary.
    static std::string Shown(std::string_view spelt) {
        if (spelt.size() <= kShownNameBytes) {
            return std::string(spelt);
        }
        size_t cut = kShownNameBytes;
        // spelt[cut] is the first byte left out; if it is a continuation byte, the cut would split
        // a character. A two-byte character at 63 and 64 moves the cut back to 63. String has
        // checked the UTF-8 by then, so this steps back three bytes at most.
        while (cut > 0 && (static_cast<uint8_t>(spelt[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        return std::string(spelt.substr(0, cut)) + "...";
    }

    std::string_view text_;
    StrictJsonChecker::Problem& problem_;
    size_t pos_ = 0;
    // The first depth_ entries are the open containers, outermost first; the rest are spares.
    std::vector<Level> levels_;
    size_t depth_ = 0;
    std::string name_;
};

}  // namespace

// When this returns false, problem is left as the caller passed it.
bool StrictJsonChecker::FindProblem(std::string_view text, Problem& problem) {
    return Scanner(text, problem).Run();
}

// Rescans from the start on each call, so the cost grows with the offset.
TextPosition TextPosition::Of(std::string_view text, size_t offset) {
    TextPosition position;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < offset && text[i + 1] == '\n') {
                ++i;
            }
            ++position.line;
            lineStart = i + 1;
        }
    }
    position.column = static_cast<int>(offset - lineStart) + 1;
    return position;
}

}  // namespace configtool
}  // namespace QEL
