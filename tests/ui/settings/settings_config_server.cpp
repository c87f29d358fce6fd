#include "settings_config_server.h"

#include "remote_config/remote_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace testing_support {

namespace {
const char *const configPath = "/static/app/config.json";
}

SettingsConfigServer::SettingsConfigServer() {
    m_server.server().Get(configPath, [this](const httplib::Request &, httplib::Response &response) {
        const std::lock_guard lock(m_mutex);
        response.status = m_status;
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
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (!latestVersion.isEmpty())
        entry["latest_version"] = latestVersion.toStdString();
    if (!minVersion.isEmpty())
        entry["min_version"] = minVersion.toStdString();
    if (!updateUrl.isEmpty())
        entry["apk_url"] = updateUrl.toStdString();
    nlohmann::ordered_json document;
    document["schema"] = 1;
    document["platforms"][remotePlatformName().toStdString()] = entry;
    const std::lock_guard lock(m_mutex);
    m_status = 200;
    m_body = document.dump();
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
