#pragma once

#include "scenario.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_service {

// One request the service saw, with what it answered.
struct LoggedRequest {
    std::string method;
    std::string host;   // the Host header without a port
    std::string path;   // without the query
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> params;  // the decoded query, sorted by name
    std::vector<std::pair<std::string, std::string>> headers; // as received
    int status = 0;     // the status answered (for a cut answer: the one it began with)
    std::string fault;  // the fault injected into this answer ("cut", "slow", ...), empty when none

    // First header of that name, case-insensitive; empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // First query parameter of that name; empty when absent.
    std::string param(std::string_view name) const;
    bool hasParam(std::string_view name) const;
};

// The part of its file that one answer of the file host carried.
struct SentRange {
    std::int64_t first = 0; // offset in the file of the body's first byte
    std::int64_t bytes = 0; // body bytes that went out; fewer than announced when the answer broke off
    std::int64_t total = 0; // the file's size

    std::int64_t last() const { return first + bytes - 1; } // inclusive; first - 1 when none went out
};

// Hears of every answered request: its entry of requests(), and for an answer of the file host
// that carried (part of) the file, which part went out. Called once per request on the server's
// threads, possibly on several at once, without the service's lock held (it may call the
// service); for a file body once the body ended, whole or broken off, otherwise once the answer
// is decided. Never called once stop() has returned.
using RequestObserver = std::function<void(const LoggedRequest &request, const std::optional<SentRange> &file)>;

// A server job as the service holds it.
struct JobInfo {
    std::string id;    // 32 lower-case hexadecimal digits
    std::string token; // of its file address on the file host
    std::map<std::string, std::string> params; // the "/download" request's parameters
    int polls = 0;       // status answers given
    int fileAnswers = 0; // answers of the file host for its file
    bool ready = false;  // a "ready" status was given: the file can be fetched
    int fileVersion = 0; // raised each time the file changes (new entity tag)
};

// The host names compiled into the app (TARVIK_SERVICE_ORIGIN, TARVIK_FILE_HOST).
std::string defaultOriginHost();
std::string defaultFileHost();

struct ServiceOptions {
    std::string originHost;  // empty: the host of the compiled-in service origin
    std::string fileHost;    // empty: the compiled-in file host
    std::string bindAddress = "127.0.0.1";
    int port = 0;            // 0: a free port
    std::string certFile;    // both empty: a throw-away certificate for both hosts
    std::string keyFile;
    bool checkHost = true;   // answer 421 when a path is asked of the wrong host
    // Non-empty: job ids and file tokens are signed with this secret over what identifies the
    // job's file, so that another instance with the same key and scenario (a restarted demo)
    // recognises those of an earlier one: its status answers the job's last step and its file
    // address serves the same bytes under the same entity tag. Unknown and forged ones still
    // get not_found and 404. Empty: random ids and tokens, known to this instance only.
    std::string addressKey;
    RequestObserver observer; // may be empty; must be thread-safe
};

// The Tarvik web service and its file host, both on one loopback HTTPS port: "/api/video-info",
// "/download", "/api/free-download/status/<id>", "/api/free-download/file/<id>",
// "/static/app/config.json" and "/static/thumbs/<name>" (a committed JPEG of the demo by that
// name, else a made-up picture) on the origin, "/d/<token>" on the file host. What it answers
// comes from the scenario; job statuses advance one step per poll, so tests need no timing.
// Requests are served on the server's own threads; every method here is thread-safe.
class FakeTarvikService {
public:
    explicit FakeTarvikService(Scenario scenario = {}, ServiceOptions options = {});
    ~FakeTarvikService(); // stops

    FakeTarvikService(const FakeTarvikService &) = delete;
    FakeTarvikService &operator=(const FakeTarvikService &) = delete;

    void start(); // throws std::runtime_error when it cannot listen
    void stop();  // ends slow answers early and waits for the server threads

    int port() const;
    const std::string &originHost() const;
    const std::string &fileHost() const;
    // The CA file that clients trust (the certificate itself).
    QString caFile() const;
    // CURLOPT_CONNECT_TO entries mapping both hosts on port 443 to this server.
    QStringList connectTo() const;

    Scenario scenario() const;
    void setScenario(Scenario scenario);
    void editScenario(const std::function<void(Scenario &)> &edit);

    std::vector<JobInfo> jobs() const; // in creation order
    std::optional<JobInfo> job(const std::string &id) const;
    // Changes a job that exists (its remaining steps, its file and faults); false when unknown.
    bool editJob(const std::string &id, const std::function<void(JobPlan &)> &edit);
    // Forgets the job: its status says "not_found" (scenario's unknownJob), its file is gone.
    void expireJob(const std::string &id);
    // The job's file changes: new entity tag and, for generated bytes, new content.
    void changeFile(const std::string &id);
    // The bytes the file host serves now for the job (empty when unknown).
    std::string fileBytes(const std::string &id) const;
    // "https://<file host>/d/<token>" of the job (empty when unknown).
    std::string fileUrl(const std::string &id) const;

    std::vector<LoggedRequest> requests() const;
    // Only the requests whose path begins with `pathPrefix`.
    std::vector<LoggedRequest> requests(std::string_view pathPrefix) const;
    void clearRequests();
    // Body bytes the file host has sent so far, over every answer.
    std::int64_t fileBytesSent() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace fake_service
