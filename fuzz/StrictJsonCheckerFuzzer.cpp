// libFuzzer target for qel-config's strict JSON check.
//
// The input is a document. Besides crashes, sanitizer reports and escaped
// exceptions, a finding is a document that the device's reader loads (the
// only kind the tool checks) and the check passes as strict, but that
// jsoncpp, set to reject everything strict JSON forbids that it can tell
// (comments, trailing commas, text after the value, duplicate keys), does
// not parse: the check must never let through what another strict reader
// rejects.
#include <json/reader.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "StrictJsonChecker.h"

namespace {

// jsoncpp's nesting limit; past it jsoncpp throws whatever the text.
constexpr size_t kMaxDepth = 900;

size_t Depth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    for (const char c : text) {
        if (c == '[' || c == '{') {
            deepest = ++depth > deepest ? depth : deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool Parses(std::string_view text, bool strict) {
    Json::CharReaderBuilder builder;
    if (strict) {
        builder["allowComments"] = false;
        builder["allowTrailingCommas"] = false;
        builder["failIfExtra"] = true;
        builder["rejectDupKeys"] = true;
    }
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QEL::configtool::StrictJsonChecker::Problem problem;
    const bool found = QEL::configtool::StrictJsonChecker::FindProblem(text, problem);
    if (found && problem.offset > size) {
        std::abort();
    }
    if (!found && Depth(text) < kMaxDepth && Parses(text, false) && !Parses(text, true)) {
        std::abort();
    }
    return 0;
}
