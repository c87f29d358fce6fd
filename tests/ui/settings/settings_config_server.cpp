/*
 * Answers GET requests for one fixed path with a status and body that a test swaps between
 * fetches. The handler reads the pair under the same mutex that the setters take, because requests
 * arrive on the server's side while the test goes on. Fetches are counted from the server's own
 * request log, so refused ones count too.
 */
#include "settings_config_server.h"

#include "ui/support/fake_app_services.h"

#include <algorithm>

namespace testing_support {

namespace {
const char *const configPath = "/static/app/config.json";
}

SettingsConfigServer::SettingsConfigServer() {
    m_server.server().Get(configPath, [this](const httplib::Request &, httplib::Response &response) {
        const std::lock_guard lock(m_mutex);
        response.status = m_status;
        // Any other status goes out without a body, as does the 404 in force until the first
        // setter call.
        if (m_status == 200)
            response.set_content(m_body, "application/json");
    });
    m_server.start();
}

net::HttpClientOptions SettingsConfigServer::seams() const {
    net::HttpClientOptions options;
    options.connectTo = m_server.connectTo();
    options.extraCaFile = m_server.caFile();
    return options;
}

void SettingsConfigServer::serveConfig(const QString &minVersion, const QString &latestVersion,
                                       const QString &updateUrl) {
    // Built before locking, so the handler waits just for the two assignments.
    std::string body = remoteConfigDocument(minVersion, latestVersion, updateUrl);
    const std::lock_guard lock(m_mutex);
    m_status = 200;
    m_body = std::move(body);
}

void SettingsConfigServer::refuse(int status) {
    const std::lock_guard lock(m_mutex);
    m_status = status;
    m_body.clear();
}

int SettingsConfigServer::fetches() const {
    const auto requests = m_server.requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [](const auto &request) { return request.path == configPath; }));
}

} // namespace testing_support
