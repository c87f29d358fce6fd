#pragma once

#include "net/http_client.h"
#include "support/task_runner.h"

#include <QString>
#include <QUrl>

#include <chrono>

namespace testing_support {

// One GET through the real client, waited for on the event loop.
inline net::HttpResponse fetch(net::HttpClient &client, const QString &url, net::HeaderList headers = {}) {
    net::HttpRequest request;
    request.url = QUrl(url);
    request.headers = std::move(headers);
    request.timeout = std::chrono::seconds(5);
    return runTask(client.get(request));
}

} // namespace testing_support
