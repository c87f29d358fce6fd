#pragma once

// Inside of FakeTarvikService, shared by its source files.

#include "fake_service.h"

#include <httplib.h>

#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace fake_service {

struct Job {
    JobInfo info;
    JobPlan plan;
    std::string identity; // what identifies its file: the plan it came from, the format and size
    std::string title;  // of the looked-up video, for the file name
    std::vector<int> faultUses; // per fault rule of plan.file
    std::shared_ptr<const std::string> bytes; // of the current file version
    std::string etag; // of the current file version: hashing a big file per answer would hold the lock long
};

struct FakeTarvikService::State {
    ServiceOptions options;
    std::unique_ptr<QTemporaryDir> certDir;
    std::string certFile;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> fileBytesSent{0}; // body bytes the file host handed to its connections

    mutable std::mutex mutex; // guards everything below
    Scenario scenario;
    std::map<std::string, int> lookupsAnswered; // by page link
    std::map<std::size_t, int> rulesMatched;    // by index into scenario.downloads
    std::vector<Job> jobs;
    std::mt19937_64 random{std::random_device{}()};
    std::vector<LoggedRequest> log;
    std::set<std::string> expiredIds; // never recognised again, however well signed

    Job *findJob(const std::string &id);
    Job *findJobByToken(const std::string &token);
    void refreshBytes(Job &job);
    std::string fileUrl(const Job &job) const;

    // Signed addresses (options.addressKey), in fake_service_addresses.cpp.
    bool signsAddresses() const { return !options.addressKey.empty(); }
    // Gives a new job its id and token: signed ones, or random ones without a key.
    void addressJob(Job &job, const std::string &identity);
    // The job a signed id or token of an earlier instance (or an expired job of this one) stands
    // for, added to the jobs at its last step; null when it is not one of ours.
    Job *recognisedJob(const std::string &idOrToken, bool token);

    // Routes. The origin's run under the lock (installRoutes); the file host takes it itself.
    void installRoutes();
    void videoInfo(const httplib::Request &request, httplib::Response &response);
    void startDownload(const httplib::Request &request, httplib::Response &response);
    void jobStatus(const httplib::Request &request, httplib::Response &response);
    void jobFile(const httplib::Request &request, httplib::Response &response);
    void config(const httplib::Request &request, httplib::Response &response);
    void thumbnail(const httplib::Request &request, httplib::Response &response);
    void fileHostFile(const httplib::Request &request, httplib::Response &response);

    // Records the request with its answer's status (call with the lock held); answers the entry.
    LoggedRequest record(const httplib::Request &request, int status, const std::string &fault = {});
    // Tells the observer of options, if any (call without the lock).
    void notify(const LoggedRequest &entry, const std::optional<SentRange> &file) const;
    // Answers 421 and records it when the request came to a host that does not serve the path.
    bool misdirected(const httplib::Request &request, httplib::Response &response, const std::string &host);
};

// What identifies the file of a job made by a download rule (null: the default job) for a
// requested format: a signed address names it.
std::string fileIdentity(const DownloadRule *rule, const std::string &format, const FileSpec &file);

// The "title" of a lookup answer; empty when it has none.
std::string titleIn(const Answer &answer);

// Writes `answer` into `response`.
void sendAnswer(const Answer &answer, httplib::Response &response);
std::string hostOf(const httplib::Request &request);

} // namespace fake_service
