#include "config/JsonConfigNode.h"

#include <fcntl.h>
#include <json/reader.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "QELLog.h"
#include "config/ReadWhole.h"
#include "profiler/UsdtProbes.h"

namespace QEL {
namespace {

constexpr std::string_view kSeparator = "/";

// Calls `visit` with each piece of `text` cut at `delimiter`, in order,
// without building a list: the empty text has no pieces, and a text with n
// delimiters has n + 1, empty ones included. Stops early when `visit`
// returns false.
template <typename Visit>
void ForEachPiece(std::string_view text, std::string_view delimiter, Visit&& visit) {
    if (text.empty()) {
        return;
    }
    if (delimiter.empty()) {
        visit(text);
        return;
    }
    while (true) {
        const size_t found = text.find(delimiter);
        if (!visit(text.substr(0, found)) || found == std::string_view::npos) {
            return;
        }
        text.remove_prefix(found + delimiter.size());
    }
}

// Only objects have members. jsoncpp throws on member tests of arrays,
// strings, numbers and booleans, so those count as having none.
const Json::Value* FindMember(const Json::Value& value, std::string_view name) {
    if (!value.isObject()) {
        return nullptr;
    }
    return value.find(name.data(), name.data() + name.size());
}

// The value a path selects when every piece must name a member; null when
// one does not.
const Json::Value* FindPath(const Json::Value& root, std::string_view path) {
    const Json::Value* current = &root;
    ForEachPiece(path, kSeparator, [&current](std::string_view piece) {
        current = FindMember(*current, piece);
        return current != nullptr;
    });
    return current;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// Opens `path` for reading without waiting: a FIFO with nobody writing to
// it would otherwise block the open for ever. Once open, reads block as
// usual, so a FIFO whose writer has gone reads as an empty file. -1 when it
// cannot be opened.
int OpenForReading(const std::string& path) {
    // A NUL would cut the name short and open some other file.
    if (path.find('\0') != std::string::npos) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Parses `text` with the device's reader settings (jsoncpp's defaults).
// False when the text does not parse, and also when the reader cannot be
// made or the parsed value cannot be held: jsoncpp throws for those, and
// for nesting past its stack limit.
bool Parse(std::string_view text, Json::Value& out) {
    try {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &out, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

// A new node holding a copy of `value`. jsoncpp reports a string it cannot
// copy for want of memory as Json::RuntimeError; callers are promised
// std::bad_alloc for that, and copying throws for nothing else.
std::shared_ptr<ConfigNode> NewNode(const Json::Value& value) {
    try {
        return std::make_shared<JsonConfigNode>(value);
    } catch (const Json::Exception&) {
        throw std::bad_alloc();
    }
}

}  // namespace

std::vector<std::string> JsonConfigNode::split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    ForEachPiece(text, delimiter, [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    });
    return pieces;
}

int32_t JsonConfigNode::Init(std::string path) {
    // Nothing here throws: every failure, running out of memory included,
    // is a status and an Error line.
    using Outcome = ReadWholeResult::Outcome;
    std::string text;
    Outcome read = Outcome::kUnreadable;
    {
        const FileDescriptor file(OpenForReading(path));
        if (file.get() >= 0) {
            read = ReadWhole(file.get(), text).outcome;
        }
    }
    if (read == Outcome::kUnreadable) {
        QEL_LOGE("Configfile open failed, file name : %{public}s!", path.c_str());
        QEL_PROBE_CONFIG_LOAD(path.c_str(), 1);
        return 1;
    }
    const int32_t status =
        Init(InMemory{}, read == Outcome::kWhole ? std::optional<std::string_view>(text) : std::nullopt);
    QEL_PROBE_CONFIG_LOAD(path.c_str(), status);
    return status;
}

int32_t JsonConfigNode::Init(InMemory, std::optional<std::string_view> text) {
    // Parse into a fresh value so that a document that fails half-way does
    // not replace a good configuration.
    Json::Value parsed;
    if (!text || !Parse(*text, parsed)) {
        QEL_LOGE("Configfile parse failed!");
        return 1;
    }
    root.swap(parsed);
    return 0;
}

std::shared_ptr<ConfigNode> JsonConfigNode::GetSubNode(std::string path) {
    const Json::Value* current = FindPath(root, path);
    if (current == nullptr) {
        return nullptr;
    }
    return NewNode(*current);
}

std::string JsonConfigNode::GetValue(std::string path) {
    const Json::Value* current = &root;
    ForEachPiece(path, kSeparator, [&current](std::string_view piece) {
        // A piece that names no member is skipped, not an error.
        if (const Json::Value* member = FindMember(*current, piece)) {
            current = member;
        }
        return true;
    });
    if (!current->isString()) {
        QEL_LOGE("Config subnode %{public}s is not string value.", path.c_str());
        return std::string();
    }
    return current->asString();
}

std::vector<std::string> JsonConfigNode::GetObjectKeys(std::string path) {
    const Json::Value* current = FindPath(root, path);
    if (current == nullptr || !current->isObject()) {
        return {};
    }
    return current->getMemberNames();
}

uint32_t JsonConfigNode::GetArraySize() {
    if (!root.isArray()) {
        QEL_LOGE("Config node is not array value.");
        return 0;
    }
    return root.size();
}

bool JsonConfigNode::IsArray() {
    return root.isArray();
}

std::shared_ptr<ConfigNode> JsonConfigNode::GetNodeAt(int32_t index) {
    // jsoncpp's index test counts an object's members too, but only an
    // array has elements.
    const auto position = static_cast<Json::ArrayIndex>(index);
    // Read through a const reference: jsoncpp's other element access may
    // insert.
    const Json::Value& value = root;
    if (!value.isArray() || !value.isValidIndex(position)) {
        QEL_LOGW("does not contain idx: %{public}d", index);
        return nullptr;
    }
    return NewNode(value[position]);
}

std::vector<std::string> JsonConfigNode::GetStringArray() {
    const Json::Value& value = root;
    std::vector<std::string> strings;
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (!value.isArray() || !value[i].isString()) {
            QEL_LOGE("Config node is not string array.");
            break;
        }
        strings.push_back(value[i].asString());
    }
    return strings;
}

}  // namespace QEL
