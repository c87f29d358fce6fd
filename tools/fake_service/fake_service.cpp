/*
 * Runs the HTTPS server on a thread of its own and gives its owner control over the state its
 * requests share: the scenario, the jobs and the request log. The constructor settles hosts,
 * certificate, server and routes; start() binds and runs the accept loop, and stop() joins it.
 * Queries on scenario, jobs and log lock the state's mutex and return copies, so a result is a
 * snapshot. The State helpers that find, refresh or record leave locking to their caller, and
 * observers are told only after the lock is released.
 */
#include "fake_service_state.h"

#include "media_bytes.h"
#include "self_signed_certificate.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace fake_service {
namespace {

// The four-iterator std::equal also compares lengths, so a prefix does not match. tolower() is
// undefined for negative values, hence the casts to unsigned char.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

// Returns a pointer into `pairs`, valid only as long as the container is unchanged. Null means
// absent, which lets callers tell a missing name from one with an empty value.
template<typename Pairs>
const std::string *firstOf(const Pairs &pairs, std::string_view name, bool ignoreCase) {
    for (const auto &[key, value] : pairs) {
        if (ignoreCase ? sameName(key, name) : key == name)
            return &value;
    }
    return nullptr;
}

} // namespace

std::string defaultOriginHost() {
    const std::string origin = TARVIK_SERVICE_ORIGIN;
    const auto scheme = origin.find("://");
    // Skips the three characters of "://" when there is a scheme, then cuts at the first colon or
    // slash: "host:8443/app" leaves "host".
    const std::string rest = origin.substr(scheme == std::string::npos ? 0 : scheme + 3);
    return rest.substr(0, rest.find_first_of(":/"));
}

std::string defaultFileHost() {
    return TARVIK_FILE_HOST;
}

std::string LoggedRequest::header(std::string_view name) const {
    const std::string *value = firstOf(headers, name, true);
    return value ? *value : std::string();
}

bool LoggedRequest::hasHeader(std::string_view name) const {
    return firstOf(headers, name, true) != nullptr;
}

std::string LoggedRequest::param(std::string_view name) const {
    // Query names are matched exactly, unlike header names, which HTTP treats as case-insensitive.
    const std::string *value = firstOf(params, name, false);
    return value ? *value : std::string();
}

bool LoggedRequest::hasParam(std::string_view name) const {
    return firstOf(params, name, false) != nullptr;
}

FakeTarvikService::FakeTarvikService(Scenario scenario, ServiceOptions options)
    : m_state(std::make_unique<State>()) {
    State &s = *m_state;
    if (options.originHost.empty())
        options.originHost = defaultOriginHost();
    if (options.fileHost.empty())
        options.fileHost = defaultFileHost();
    // A certificate without its key, or the reverse, is replaced as a pair. Both host names must
    // be settled before this point because the certificate is made out to them. The folder belongs
    // to the state, since QTemporaryDir deletes its files when destroyed.
    if (options.certFile.empty() || options.keyFile.empty()) {
        s.certDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvik-fake-service-XXXXXX"));
        if (!s.certDir->isValid())
            throw std::runtime_error("no temporary folder for the fake service's certificate");
        const CertificateFiles files = writeSelfSignedCertificate(s.certDir->path().toStdString(),
                                                                  {options.originHost, options.fileHost});
        options.certFile = files.certFile;
        options.keyFile = files.keyFile;
    }
    s.certFile = options.certFile;
    // The parameter is moved from here, so the code below reads s.options instead.
    s.options = std::move(options);
    s.scenario = std::move(scenario);
    s.server = std::make_unique<httplib::SSLServer>(s.options.certFile.c_str(), s.options.keyFile.c_str());
    if (!s.server->is_valid())
        throw std::runtime_error("the fake service could not load its certificate and key");
    // An idle kept-alive connection occupies a pool thread, so it is let go after a second.
    s.server->set_keep_alive_timeout(1);
    // A paced answer holds its thread for seconds: room for several downloads, polls and
    // pictures at once.
    s.server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    s.installRoutes();
}

FakeTarvikService::~FakeTarvikService() {
    stop();
}

void FakeTarvikService::start() {
    State &s = *m_state;
    // A joinable thread means the service already runs, so a second start() changes nothing.
    if (s.thread.joinable())
        return;
    if (s.options.port == 0) {
        s.port = s.server->bind_to_any_port(s.options.bindAddress);
    } else {
        // bind_to_port() only reports success or failure; mapping failure to -1 lets one check
        // below cover both ways of binding.
        s.port = s.server->bind_to_port(s.options.bindAddress, s.options.port) ? s.options.port : -1;
    }
    if (s.port <= 0)
        throw std::runtime_error("the fake service could not listen on " + s.options.bindAddress);
    s.stopping = false;
    // Binding came first, so the port is known and a failure is thrown to the caller rather than
    // lost in the thread. The captured state outlives the thread because the destructor stops the
    // service before releasing it.
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // stop() only works once the accept loop runs, so wait for it (a few ms at most).
    for (int i = 0; i < 5000 && !s.server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeTarvikService::stop() {
    State &s = *m_state;
    if (!s.thread.joinable())
        return;
    // Raised before the server is told to stop, so that slow answers can end early instead of
    // holding up the join. After the join the thread is no longer joinable, which makes a repeated
    // stop() harmless and allows another start().
    s.stopping = true;
    s.server->stop();
    s.thread.join();
}

int FakeTarvikService::port() const {
    return m_state->port;
}

const std::string &FakeTarvikService::originHost() const {
    return m_state->options.originHost;
}

const std::string &FakeTarvikService::fileHost() const {
    return m_state->options.fileHost;
}

QString FakeTarvikService::caFile() const {
    return QString::fromStdString(m_state->certFile);
}

QStringList FakeTarvikService::connectTo() const {
    QStringList entries;
    for (const std::string &host : {originHost(), fileHost()})
        entries << QStringLiteral("%1:443:127.0.0.1:%2").arg(QString::fromStdString(host)).arg(port());
    return entries;
}

Scenario FakeTarvikService::scenario() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->scenario;
}

void FakeTarvikService::setScenario(Scenario scenario) {
    std::lock_guard lock(m_state->mutex);
    m_state->scenario = std::move(scenario);
    // The counters belong to the old scenario; clearing them lets the new one begin from its first
    // answers and rules. Jobs and the request log stay.
    m_state->lookupsAnswered.clear();
    m_state->rulesMatched.clear();
}

void FakeTarvikService::editScenario(const std::function<void(Scenario &)> &edit) {
    std::lock_guard lock(m_state->mutex);
    // The callback runs under the lock, so it should be brief. Unlike setScenario(), this keeps
    // the counters, and an edit takes effect in mid-course.
    edit(m_state->scenario);
}

std::vector<JobInfo> FakeTarvikService::jobs() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<JobInfo> result;
    for (const Job &job : m_state->jobs)
        result.push_back(job.info);
    return result;
}

std::optional<JobInfo> FakeTarvikService::job(const std::string &id) const {
    std::lock_guard lock(m_state->mutex);
    const Job *job = m_state->findJob(id);
    return job ? std::optional(job->info) : std::nullopt;
}

bool FakeTarvikService::editJob(const std::string &id, const std::function<void(JobPlan &)> &edit) {
    std::lock_guard lock(m_state->mutex);
    Job *job = m_state->findJob(id);
    if (!job)
        return false;
    edit(job->plan);
    // Use counts pair with faults by index: faults added at the end start at 0 and earlier ones
    // keep their counts. The bytes are rebuilt because the edit may have changed the file.
    job->faultUses.resize(job->plan.file.faults.size(), 0);
    m_state->refreshBytes(*job);
    return true;
}

void FakeTarvikService::expireJob(const std::string &id) {
    std::lock_guard lock(m_state->mutex);
    // The id is noted even when no job has it. Erasing the job also makes its token unfindable, so
    // the file address stops working with it.
    m_state->expiredIds.insert(id);
    std::erase_if(m_state->jobs, [&](const Job &job) { return job.info.id == id; });
}

void FakeTarvikService::changeFile(const std::string &id) {
    std::lock_guard lock(m_state->mutex);
    if (Job *job = m_state->findJob(id)) {
        // The version goes into both the entity tag and the seed of generated bytes. A file with
        // fixed content keeps its bytes and changes only its tag.
        ++job->info.fileVersion;
        m_state->refreshBytes(*job);
    }
}

std::string FakeTarvikService::fileBytes(const std::string &id) const {
    std::lock_guard lock(m_state->mutex);
    const Job *job = m_state->findJob(id);
    return job ? *job->bytes : std::string();
}

std::string FakeTarvikService::fileUrl(const std::string &id) const {
    std::lock_guard lock(m_state->mutex);
    const Job *job = m_state->findJob(id);
    return job ? m_state->fileUrl(*job) : std::string();
}

std::vector<LoggedRequest> FakeTarvikService::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->log;
}

std::vector<LoggedRequest> FakeTarvikService::requests(std::string_view pathPrefix) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<LoggedRequest> result;
    for (const LoggedRequest &request : m_state->log) {
        if (std::string_view(request.path).starts_with(pathPrefix))
            result.push_back(request);
    }
    return result;
}

void FakeTarvikService::clearRequests() {
    std::lock_guard lock(m_state->mutex);
    m_state->log.clear();
}

std::int64_t FakeTarvikService::fileBytesSent() const {
    return m_state->fileBytesSent;
}

// --- State helpers ---

Job *FakeTarvikService::State::findJob(const std::string &id) {
    // The pointer leads into `jobs`, so use it only while holding the lock and before jobs are
    // added or erased.
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job &job) { return job.info.id == id; });
    return it == jobs.end() ? nullptr : &*it;
}

Job *FakeTarvikService::State::findJobByToken(const std::string &token) {
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Job &job) { return job.info.token == token; });
    return it == jobs.end() ? nullptr : &*it;
}

void FakeTarvikService::State::refreshBytes(Job &job) {
    const FileSpec &file = job.plan.file;
    // Fixed content is shared with the plan rather than copied, and size and format play no part
    // in it.
    if (file.content) {
        job.bytes = file.content;
        job.etag = entityTag(*job.bytes, job.info.fileVersion);
        return;
    }
    const std::string ext = job.info.params["format"] == "mp3" ? "mp3" : "mp4";
    // Signed addresses promise the same bytes to a later instance: they follow from the file's
    // identity, not from the job's random id.
    const std::uint64_t seed = stableHash(signsAddresses() ? job.identity : job.info.id) +
                               static_cast<std::uint64_t>(job.info.fileVersion);
    // A new string replaces the old one instead of overwriting it, so whoever still holds the
    // earlier pointer keeps reading unchanged bytes.
    job.bytes = std::make_shared<const std::string>(generatedMedia(ext, file.size, seed));
    job.etag = entityTag(*job.bytes, job.info.fileVersion);
}

std::string FakeTarvikService::State::fileUrl(const Job &job) const {
    return "https://" + options.fileHost + "/d/" + job.info.token;
}

// Call with the mutex held, as it appends to the log. The entry is returned by value so that the
// caller can pass it to notify() after unlocking.
LoggedRequest FakeTarvikService::State::record(const httplib::Request &request, int status, const std::string &fault) {
    LoggedRequest entry;
    entry.method = request.method;
    entry.host = hostOf(request);
    entry.path = request.path;
    entry.target = request.target;
    for (const auto &param : request.params)
        entry.params.push_back(param);
    for (const auto &header : request.headers)
        entry.headers.push_back(header);
    entry.status = status;
    entry.fault = fault;
    log.push_back(entry);
    return entry;
}

// Call without the mutex: the observer may call back into the service, whose methods take that
// lock.
void FakeTarvikService::State::notify(const LoggedRequest &entry, const std::optional<SentRange> &file) const {
    if (options.observer)
        options.observer(entry, file);
}

bool FakeTarvikService::State::misdirected(const httplib::Request &request, httplib::Response &response,
                                           const std::string &host) {
    // True means the request has been answered with 421 and logged, so the route must not go on to
    // answer it. With checkHost off, either host name is accepted for any path.
    if (!options.checkHost || sameName(hostOf(request), host))
        return false;
    response.status = 421;
    response.set_content("{\"error\":\"misdirected_request\"}", "application/json");
    LoggedRequest entry;
    {
        // The inner block releases the lock before the observer is told.
        std::lock_guard lock(mutex);
        entry = record(request, 421);
    }
    notify(entry, std::nullopt);
    return true;
}

void sendAnswer(const Answer &answer, httplib::Response &response) {
    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.set_header(name.c_str(), value);
    // A raw body goes out byte for byte, which allows answers that are not JSON; otherwise the
    // JSON value is serialised.
    if (answer.rawBody)
        response.set_content(*answer.rawBody, answer.contentType.c_str());
    else
        response.set_content(answer.body.dump(), answer.contentType.c_str());
}

std::string hostOf(const httplib::Request &request) {
    const std::string host = request.get_header_value("Host");
    // An IPv6 address has colons of its own, so it is cut after the bracket: "[::1]:443" gives
    // "[::1]", while "host:443" gives "host". A missing Host header gives an empty name.
    if (!host.empty() && host.front() == '[') // [::1]:443
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

} // namespace fake_service
