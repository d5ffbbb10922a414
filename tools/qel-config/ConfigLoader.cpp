#include "ConfigLoader.h"

#include <json/reader.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ConfigNode.h"
#include "InputReader.h"
#include "StrictJsonChecker.h"

namespace QEL {
namespace configtool {
namespace {

// "NAME:LINE:COLUMN: reason", or "NAME: reason" with no position (line 0).
std::string Describe(const std::string& name, int line, int column, const std::string& reason) {
    if (line <= 0) {
        return name + ": " + reason;
    }
    return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

// jsoncpp's first complaint about a text its default reader rejects, in
// its own words, so the user reads what the device's reader says.
std::string Complaint(const std::string& name, std::string_view text) {
    Json::CharReaderBuilder builder;
    Json::Value ignored;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &ignored, &errors)) {
            // Only a parse that ran out of memory in the library gets here.
            return name + ": does not load";
        }
    } catch (const std::exception& thrown) {
        // Nesting past the reader's limit: jsoncpp throws, with no position.
        return Describe(name, 0, 0, thrown.what());
    }
    // jsoncpp writes "* Line L, Column C\n  message\n" per complaint.
    int line = 0;
    int column = 0;
    int consumed = 0;
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d\n  %n", &line, &column, &consumed) == 2 && consumed > 0) {
        const size_t start = static_cast<size_t>(consumed);
        const size_t end = errors.find('\n', start);
        return Describe(name, line, column, errors.substr(start, end == std::string::npos ? end : end - start));
    }
    return Describe(name, 0, 0, errors.empty() ? "does not parse" : errors);
}

}  // namespace

ConfigLoader::Result ConfigLoader::Load(const std::string& operand) {
    Result result;
    const std::string name = InputReader::DisplayName(operand);
    std::string text;
    std::string reason;
    if (!InputReader::Read(operand, text, reason)) {
        result.problem = name + ": " + reason;
        return result;
    }
    // Made by the library's factory, which also picks up the log level.
    std::shared_ptr<JsonConfigNode> node = std::static_pointer_cast<JsonConfigNode>(CreateConfigNode(ConfigType::JSON));
    if (node->Init(JsonConfigNode::InMemory{}, text) != 0) {
        result.problem = Complaint(name, text);
        return result;
    }
    result.node = std::move(node);
    StrictJsonChecker::Problem problem;
    if (StrictJsonChecker::FindProblem(text, problem)) {
        const TextPosition at = TextPosition::Of(text, problem.offset);
        result.problem = Describe(name, at.line, at.column, problem.reason);
    }
    return result;
}

}  // namespace configtool
}  // namespace QEL
