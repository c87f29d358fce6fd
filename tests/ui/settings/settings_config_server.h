#pragma once

#include "net/http_client.h"
#include "support/https_test_server.h"

#include <QString>

#include <mutex>

namespace testing_support {

// The service's remote configuration document on a loopback HTTPS server, for the manual update
// check: the answer can be changed between checks, and the server counts the fetches.
class SettingsConfigServer {
public:
    SettingsConfigServer();

    // How the app's HTTP client reaches this server under the service's name.
    net::HttpClientOptions seams() const;
    // The next fetches answer 200 with this document of schema 1 for the platform the app runs
    // on; empty texts leave a member out.
    void serveConfig(const QString &minVersion, const QString &latestVersion, const QString &updateUrl);
    // The next fetches answer with this status and no document.
    void refuse(int status);
    int fetches() const;

private:
    HttpsTestServer m_server;
    mutable std::mutex m_mutex;
    int m_status = 404;
    std::string m_body;
};

} // namespace testing_support
