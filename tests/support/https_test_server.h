#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

// A loopback HTTPS server for tests: cpp-httplib on a free port, with a throw-away certificate
// made for the names it serves. Clients reach it under those names through the HTTP client's
// connect-to seam (connectTo()) and trust it through caFile().
class HttpsTestServer {
public:
    struct LoggedRequest {
        std::string method;
        std::string path;   // without the query
        std::string target; // path and query as sent
        httplib::Headers headers;
    };

    // `hostNames`: the names the certificate is made for (and that connectTo() maps here).
    explicit HttpsTestServer(QStringList hostNames = {QStringLiteral("tarvik.example"),
                                                      QStringLiteral("files.tarvik.example")});
    ~HttpsTestServer();

    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    // Register handlers before start(); cpp-httplib calls them on its own threads.
    httplib::Server &server() { return *m_server; }
    void start();
    void stop();

    int port() const { return m_port; }
    QString caFile() const { return m_caFile; }
    // CURLOPT_CONNECT_TO entries mapping each host name on port 443 to this server.
    QStringList connectTo() const;

    // Every request the server saw, in arrival order (thread-safe copy).
    std::vector<LoggedRequest> requests() const;

private:
    QStringList m_hostNames;
    QString m_dir;
    QString m_caFile;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_logMutex;
    std::vector<LoggedRequest> m_log;
};

// A port that refuses connections (was bound, then closed) and a server that accepts TCP
// connections but never says a word (for time-outs).
int refusedPort();

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace testing_support
