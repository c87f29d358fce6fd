#pragma once

#include "support/https_test_server.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace transfer_test {

// Bytes [offset, offset + length) of the file made from `seed`: every byte is checkable.
QByteArray seededBytes(std::uint64_t seed, std::int64_t offset, std::int64_t length);

// The value of a request's header, or "" when it has none.
std::string headerOf(const testing_support::HttpsTestServer::LoggedRequest &request, const char *name);

// How the server answers one request for /file. Defaults: the whole file, or the asked range
// with 206, a strong entity tag and "Accept-Ranges: bytes".
struct Answer {
    int status = 0;               // not 0: answer this status with a short HTML page
    std::int64_t cutAfter = -1;   // drop the connection after this many body bytes
    std::string eTag = "\"v1\"";  // empty: none
    bool acceptRanges = true;
    std::int64_t rangeStartOverride = -1; // a range answer that starts at this byte instead
    std::int64_t claimExtra = 0;  // Content-Length claims this many bytes more than are sent
    std::int64_t claimShort = 0;  // Content-Length claims this many bytes fewer than are sent
    bool ignoreRange = false;     // a range request gets the whole file with 200
    std::optional<std::string> contentRange; // replaces the Content-Range of a range answer; "": none
    bool holdHeaders = false;     // send nothing at all, not even the headers, until release()
    std::chrono::milliseconds drip{0}; // send 16 bytes, then wait this long, and so on
    std::int64_t holdAfter = -1;  // after this many body bytes, send nothing more until release()
    std::string contentType = "video/mp4";
};

// An answer that drops the connection after this many body bytes.
inline Answer cutAfter(std::int64_t bytes) {
    Answer answer;
    answer.cutAfter = bytes;
    return answer;
}

// An HTTPS server on loopback for "files.example" and "mirror.example" that serves one seeded
// file at /file and redirects from /to-http (to plain http), /to-mirror (to the other host) and
// /hops/N (N redirects in a row, alternating hosts, before /file).
class SeededFileServer {
public:
    SeededFileServer(std::int64_t size, std::uint64_t seed = 7);
    ~SeededFileServer();

    // Answers for the next requests, in order; after them, `fallback` is used.
    void script(std::deque<Answer> answers);
    void setFallback(Answer answer);
    // Lets answers that hold go on.
    void release() { m_released = true; }
    // Body bytes handed to the connections so far.
    std::int64_t bytesSent() const { return m_bytesSent; }

    std::int64_t size() const { return m_size; }
    const QByteArray &content() const { return m_content; }
    QString url(const char *host = "files.example", const char *path = "/file") const;
    // A connect-to entry that sends `host` to a socket on loopback which completes the TCP
    // handshake and then never says a word.
    QString silentConnectTo(const char *host) const;
    testing_support::HttpsTestServer &https() { return m_server; }
    std::vector<testing_support::HttpsTestServer::LoggedRequest> requests() const { return m_server.requests(); }

private:
    Answer next();
    void serveFile(const httplib::Request &request, httplib::Response &response);

    const std::int64_t m_size;
    const QByteArray m_content;
    testing_support::HttpsTestServer m_server;
    std::mutex m_mutex;
    std::deque<Answer> m_script;
    Answer m_fallback;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_released{false};
    std::atomic<std::int64_t> m_bytesSent{0};
    int m_silentSocket = -1;
    int m_silentPort = 0;
};

} // namespace transfer_test
