// libFuzzer target for the configuration access.
//
// The input is a document and a list of paths: everything before the first
// NUL byte is written to a file and loaded with Init; the rest is split at
// newlines, and each line drives every lookup a few levels into the nodes
// they hand out. A line "#<n>" also gives GetNodeAt the index n; other lines
// give it an index from their length. A crash, a sanitizer report or an
// escaped exception is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ConfigNode.h"
#include "QELLog.h"
#include "hilog/host_log_sink.h"

namespace {

constexpr int kDepth = 4;

const std::string& DocumentPath() {
    static const std::string path = "/tmp/qel_config_fuzz_" + std::to_string(::getpid()) + ".json";
    return path;
}

bool WriteDocument(std::string_view document) {
    std::FILE* file = std::fopen(DocumentPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(document.data(), 1, document.size(), file) == document.size();
    return std::fclose(file) == 0 && written;
}

int32_t IndexFor(const std::string& line) {
    if (line.size() > 1 && line[0] == '#') {
        return static_cast<int32_t>(std::strtol(line.c_str() + 1, nullptr, 10));
    }
    return static_cast<int32_t>(line.size() % 4) - 1;
}

void Explore(const std::shared_ptr<QEL::ConfigNode>& start, const std::string& line) {
    std::shared_ptr<QEL::ConfigNode> current = start;
    for (int depth = 0; depth < kDepth && current != nullptr; ++depth) {
        const std::string value = current->GetValue(line);
        const std::vector<std::string> keys = current->GetObjectKeys(line);
        const std::vector<std::string> strings = current->GetStringArray();
        const uint32_t size = current->GetArraySize();
        const bool array = current->IsArray();
        if (!array && (size != 0 || !strings.empty() || current->GetNodeAt(0) != nullptr)) {
            std::abort();  // only an array has elements
        }
        if (strings.size() > size) {
            std::abort();
        }
        std::shared_ptr<QEL::ConfigNode> sub = current->GetSubNode(line);
        std::shared_ptr<QEL::ConfigNode> element = current->GetNodeAt(IndexFor(line));
        // A listed member is reachable, unless its name holds the separator.
        if (!keys.empty() && keys.front().find('/') == std::string::npos &&
            current->GetSubNode(line.empty() ? keys.front() : line + "/" + keys.front()) == nullptr) {
            std::abort();
        }
        current = (sub != nullptr && depth % 2 == 0) ? sub : (element != nullptr ? element : sub);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every line is still formatted; only the writing is skipped.
    OHOS::HiviewDFX::SetHostLogSink([](std::string_view) {});
    QELLog::GetInstance().level.store(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view document = input.substr(0, split);
    const std::string_view paths = (split == std::string_view::npos) ? std::string_view() : input.substr(split + 1);
    if (!WriteDocument(document)) {
        return 0;
    }

    std::shared_ptr<QEL::ConfigNode> node = QEL::CreateConfigNode(QEL::ConfigType::JSON);
    const int32_t status = node->Init(DocumentPath());
    if (status != 0 && status != 1) {
        std::abort();
    }
    const std::vector<std::string> before = node->GetObjectKeys("");

    std::vector<std::string> lines = {""};
    size_t begin = 0;
    while (begin <= paths.size() && !paths.empty()) {
        const size_t end = paths.find('\n', begin);
        lines.emplace_back(paths.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    for (const std::string& line : lines) {
        Explore(node, line);
    }

    // A second load of the same text gives the same status, and a failed
    // load leaves the value alone.
    if (node->Init(DocumentPath()) != status || node->GetObjectKeys("") != before) {
        std::abort();
    }
    if (node->Init(DocumentPath() + ".missing") != 1 || node->GetObjectKeys("") != before) {
        std::abort();
    }
    return 0;
}
