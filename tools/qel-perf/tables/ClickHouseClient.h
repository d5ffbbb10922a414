// Statements to a ClickHouse server over its HTTP interface, through
// libcurl: a query with its answer as text, and an INSERT whose rows are
// pulled from the caller while they are sent, so a capture of any length
// goes in one statement without being held in memory.
//
// The URL is the user's own and opened as given (http or https only, no
// redirect followed); the statement goes in the body or, for an INSERT, in
// the URL's query parameter, escaped by libcurl. The user and password go
// in the HTTP Basic header, never into a URL or a message. The connection
// is kept open between queries (each of which may be sent twice: libcurl
// sends one again when a kept connection turns out closed); an INSERT goes
// on a new connection, so that libcurl never sends its rows twice.
//
// Thread-safety: one thread at a time.
#ifndef QEL_TOOLS_CLICKHOUSE_CLIENT_H
#define QEL_TOOLS_CLICKHOUSE_CLIENT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace QEL {
namespace perf {

class ClickHouseClient {
public:
    ClickHouseClient(std::string url, std::string user, std::string password);
    ~ClickHouseClient();
    ClickHouseClient(const ClickHouseClient&) = delete;
    ClickHouseClient& operator=(const ClickHouseClient&) = delete;

    // Runs `sql`; its answer (TabSeparated unless it says otherwise) in
    // `answer`. False with error() when the server could not be reached or
    // refused it.
    bool Query(std::string_view sql, std::string& answer);

    // Fills `buffer` with at most `size` bytes of the body and returns how
    // many; 0 at its end. False stops the statement (its reason is the
    // caller's to keep).
    using Source = std::function<bool(char* buffer, size_t size, size_t& filled)>;
    // Runs `insert` ("INSERT INTO t FORMAT RowBinary") with the body
    // `source` gives. On failure some of the rows may be in.
    bool Insert(const std::string& insert, const Source& source);

    // Of the last failed statement: the server's message, or libcurl's.
    const std::string& error() const { return error_; }
    // Whether trying the last failed statement again may help: not when the
    // server refused it as a client's error (HTTP 4xx: a wrong password, no
    // such database), when the URL is one libcurl does not open (a scheme
    // other than http and https, a malformed URL), or when the rows could
    // not be read.
    bool mayRetry() const { return mayRetry_; }

private:
    bool Perform(const std::string& url, std::string_view body, const Source* source, std::string& answer);
    std::string UrlWith(const std::string& parameters) const;

    const std::string url_;
    const std::string user_;
    const std::string password_;
    void* curl_ = nullptr;  // CURL*
    std::string error_;
    bool mayRetry_ = false;
};

}  // namespace perf
}  // namespace QEL

#endif  // QEL_TOOLS_CLICKHOUSE_CLIENT_H
