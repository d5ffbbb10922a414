#include "tables/ClickHouseClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace QEL {
namespace perf {
namespace {

// The bytes of an answer kept: what qel-perf asks for is short, and of an
// error the first line says it.
constexpr size_t kAnswerBytes = size_t{1} << 20;
constexpr long kConnectSeconds = 10;
// A server that takes no byte for this long is given up as gone.
constexpr long kStalledSeconds = 60;

struct Transfer {
    std::string* answer;
    const ClickHouseClient::Source* source;
    std::exception_ptr thrown;
    bool sourceFailed = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        const size_t room = kAnswerBytes - std::min(kAnswerBytes, transfer.answer->size());
        transfer.answer->append(data, std::min(bytes, room));
    } catch (...) {
        transfer.thrown = std::current_exception();
        return 0;
    }
    return bytes;
}

size_t Send(char* buffer, size_t size, size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    size_t filled = 0;
    try {
        if (!(*transfer.source)(buffer, size * count, filled)) {
            transfer.sourceFailed = true;
            return CURL_READFUNC_ABORT;
        }
    } catch (...) {
        transfer.thrown = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
    return filled;
}

// The first line of a server's message, of a sane length.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > 500) {
        line.resize(500);
        line += "...";
    }
    return line;
}

}  // namespace

ClickHouseClient::ClickHouseClient(std::string url, std::string user, std::string password)
    : url_(std::move(url)), user_(std::move(user)), password_(std::move(password)) {}

ClickHouseClient::~ClickHouseClient() {
    if (curl_ != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    }
}

std::string ClickHouseClient::UrlWith(const std::string& parameters) const {
    // A fragment is never sent: the parameters go before it.
    const size_t fragment = url_.find('#');
    std::string url = url_.substr(0, fragment);
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += parameters;
    return url;
}

bool ClickHouseClient::Query(std::string_view sql, std::string& answer) {
    // wait_end_of_query: an error met while the answer is made comes as an
    // error status, not after a 200 in the middle of the answer.
    return Perform(UrlWith("wait_end_of_query=1"), sql, nullptr, answer);
}

bool ClickHouseClient::Insert(const std::string& insert, const Source& source) {
    if (curl_ == nullptr && (curl_ = curl_easy_init()) == nullptr) {
        error_ = "cannot start libcurl (out of memory)";
        return false;
    }
    char* escaped = curl_easy_escape(static_cast<CURL*>(curl_), insert.data(), static_cast<int>(insert.size()));
    if (escaped == nullptr) {
        throw std::bad_alloc();
    }
    std::string parameters = std::string("query=") + escaped;
    curl_free(escaped);
    // Into a Distributed table the rows are on their shard when the answer
    // comes, not queued for later: the capture's row, sent last, may not
    // overtake them. A MergeTree table ignores the setting.
    parameters += "&insert_distributed_sync=1";
    std::string answer;
    return Perform(UrlWith(parameters), {}, &source, answer);
}

bool ClickHouseClient::Perform(const std::string& url, std::string_view body, const Source* source,
                               std::string& answer) {
    if (curl_ == nullptr && (curl_ = curl_easy_init()) == nullptr) {
        error_ = "cannot start libcurl (out of memory)";
        return false;
    }
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    answer.clear();
    mayRetry_ = false;
    Transfer transfer{&answer, source, nullptr};
    char curlError[CURL_ERROR_SIZE] = "";
    curl_slist* headers = nullptr;
    // No "Expect: 100-continue" round trip; a body of unknown length goes
    // in chunks.
    for (const char* header : {"Expect:", source != nullptr ? "Transfer-Encoding: chunked" : nullptr}) {
        if (header == nullptr) {
            continue;
        }
        curl_slist* more = curl_slist_append(headers, header);
        if (more == nullptr) {
            curl_slist_free_all(headers);
            throw std::bad_alloc();
        }
        headers = more;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (source != nullptr) {
        // An INSERT goes on a new connection. On a kept one the server may
        // have closed (its keep-alive timeout, a restart) libcurl would send
        // the statement again on a new one, which a streamed body cannot be;
        // and it does so too when a kept connection closes after the server
        // took the whole INSERT with its answer lost, which would put the
        // rows in twice. A query is safe to send again and keeps the
        // connection.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!user_.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    }
    if (source != nullptr) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // The options point at locals: none may outlive this call.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (transfer.thrown) {
        std::rethrow_exception(transfer.thrown);
    }
    if (code == CURLE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (transfer.sourceFailed) {
        error_ = "the rows could not be read";
        return false;
    }
    if (code != CURLE_OK) {
        error_ = curlError[0] != '\0' ? curlError : curl_easy_strerror(code);
        // A URL libcurl cannot or may not open stays so.
        mayRetry_ = code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_URL_MALFORMAT;
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        error_ = "HTTP " + std::to_string(status) + (answer.empty() ? std::string() : ": " + FirstLine(answer));
        mayRetry_ = status < 400 || status >= 500;
        return false;
    }
    return true;
}

}  // namespace perf
}  // namespace QEL
