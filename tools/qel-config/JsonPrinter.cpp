/*
 * Turns a parsed JSON value into indented text by walking it recursively: Value picks the form by
 * type, and Array and Object call it again one level deeper for each child. The text gathers in a
 * buffer that goes to the stream in large pieces. Only Put checks the buffer's size, so code that
 * appends directly finishes with a Put. The last piece is written when the Writer is destroyed.
 */
#include "JsonPrinter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace QEL {
namespace configtool {
namespace {

// A threshold, not a limit: one long string can take the buffer past it before the next Put
// flushes.
constexpr size_t kFlushBytes = 65536;

class Writer {
public:
    explicit Writer(std::FILE* out) : out_(out) {}
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // jsoncpp's reader stops nesting at 1000 levels, so the recursion of a
    // loaded value is bounded.
    void Value(const Json::Value& value, size_t depth) {
        switch (value.type()) {
            case Json::nullValue:
                Put("null");
                break;
            case Json::booleanValue:
                Put(value.asBool() ? "true" : "false");
                break;
            case Json::intValue:
                // The widest integer type is used, and unsigned values have their own case,
                // because 18446744073709551615 does not fit a signed 64-bit integer.
                Put(std::to_string(value.asLargestInt()));
                break;
            case Json::uintValue:
                Put(std::to_string(value.asLargestUInt()));
                break;
            case Json::realValue:
                Real(value.asDouble());
                break;
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                // The begin and end pointers give the true length, so a string with a NUL byte
                // inside is not cut short.
                value.getString(&begin, &end);
                Quoted(std::string_view(begin, static_cast<size_t>(end - begin)));
                break;
            }
            case Json::arrayValue:
                Array(value, depth);
                break;
            case Json::objectValue:
                Object(value, depth);
                break;
        }
    }

    void EndLine() { Put("\n"); }

private:
    void Put(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushBytes) {
            Flush();
        }
    }

    void Flush() {
        if (!buffer_.empty()) {
            std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
            buffer_.clear();
        }
    }

    // Depth 2 gives a line break and four spaces.
    void NewLine(size_t depth) {
        buffer_ += '\n';
        buffer_.append(2 * depth, ' ');
    }

    void Real(double number) {
        // Numbers too large for a double load as infinities; this reads
        // back as the same.
        if (std::isinf(number)) {
            Put(number > 0 ? "1e999" : "-1e999");
            return;
        }
        // JSON has no way to write NaN, and to_chars would produce "nan", which no strict parser
        // accepts.
        if (std::isnan(number)) {
            Put("null");
            return;
        }
        // The shortest form of a double takes at most 24 characters, as in
        // "-2.2250738585072014e-308", so the conversion cannot run out of room. to_chars writes no
        // terminator; the length comes from written.ptr.
        char digits[64];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
        Put(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    }

    void Quoted(std::string_view text) {
        buffer_ += '"';
        for (const char c : text) {
            switch (c) {
                case '"':
                    buffer_ += "\\\"";
                    break;
                case '\\':
                    buffer_ += "\\\\";
                    break;
                case '\b':
                    buffer_ += "\\b";
                    break;
                case '\f':
                    buffer_ += "\\f";
                    break;
                case '\n':
                    buffer_ += "\\n";
                    break;
                case '\r':
                    buffer_ += "\\r";
                    break;
                case '\t':
                    buffer_ += "\\t";
                    break;
                default:
                    if (static_cast<uint8_t>(c) < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        buffer_ += "\\u00";
                        buffer_ += kHex[static_cast<uint8_t>(c) >> 4];
                        buffer_ += kHex[static_cast<uint8_t>(c) & 0xF];
                    } else {
                        buffer_ += c;
                    }
            }
        }
        // The closing quote goes through Put so that the size check happens once per string, not
        // per byte.
        Put("\"");
    }

    void Array(const Json::Value& array, size_t depth) {
        if (array.empty()) {
            Put("[]");
            return;
        }
        buffer_ += '[';
        for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
            // The comma goes before every element but the first, so none trails. At depth 0, [1,2]
            // becomes "[", "  1,", "  2" and "]" on four lines.
            if (i > 0) {
                buffer_ += ',';
            }
            NewLine(depth + 1);
            Value(array[i], depth + 1);
        }
        // The closing bracket returns to the array's own depth, in line with the line that opened
        // it.
        NewLine(depth);
        Put("]");
    }

    void Object(const Json::Value& object, size_t depth) {
        if (object.empty()) {
            Put("{}");
            return;
        }
        buffer_ += '{';
        bool first = true;
        for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
            if (!first) {
                buffer_ += ',';
            }
            first = false;
            NewLine(depth + 1);
            const char* end = nullptr;
            // memberName sets end, so a name is also taken by length and may contain a NUL byte.
            const char* name = it.memberName(&end);
            Quoted(std::string_view(name, static_cast<size_t>(end - name)));
            buffer_ += ": ";
            Value(*it, depth + 1);
        }
        NewLine(depth);
        Put("}");
    }

    std::FILE* out_;
    std::string buffer_;
};

}  // namespace

void JsonPrinter::Print(const Json::Value& value, std::FILE* out) {
    // The writer's destructor hands over the remaining text before Print returns, but the stream
    // itself is not flushed here.
    Writer writer(out);
    writer.Value(value, 0);
    writer.EndLine();
}

}  // namespace configtool
}  // namespace QEL
