/*
 * Looks up the formats behind a link, keeps the selection and hands the chosen format to the
 * engine. load() starts _lookUp(), which routes the link, extracts with that route and reports to
 * _takeResult() or _takeError(); download() starts _enqueue(), which reports to _downloadDone().
 * Both coroutines are static and reach the page through a QPointer, so an answer that comes after
 * the page is gone is dropped.
 */
#include "ui/formats_backend.h"

#include "api/downloader_api.h"
#include "downloads/engine/download_engine.h"

#include <functional>
#include <memory>

QCoro::Task<> FormatsBackend::_lookUp(QPointer<FormatsBackend> self, DownloaderApi *api, QString link) {
    // Once the try block is over exactly one of these two is set, which is why the last branch can
    // read the error without a check.
    std::optional<ExtractResult> result;
    std::optional<ApiException> error;
    try {
        auto routing = api->route(link);
        RouteResult route = co_await routing;
        auto extracting = api->extract(link, route);
        result = co_await extracting;
    } catch (const ApiException &failure) {
        error = failure;
    } catch (const std::exception &) {
        // The service client raises only ApiException; anything else is a fault of ours, shown
        // as an answer nobody could read.
        error = ApiException::unexpected();
    }
    if (!self)
        co_return;
    if (result)
        self->_takeResult(std::move(*result));
    else
        self->_takeError(std::move(*error));
}

QCoro::Task<> FormatsBackend::_enqueue(QPointer<FormatsBackend> self, DownloadEngine *engine, FormatChoice choice,
                                       QString link, std::optional<QString> thumbnail, QString title) {
    // The engine tells of a duplicate through a callback, not through the awaited result. The flag
    // is shared with that callback, so it stays valid for as long as any copy of the callback
    // exists.
    auto duplicate = std::make_shared<bool>(false);
    std::function<void()> onDuplicate = [duplicate] { *duplicate = true; };
    auto enqueuing = engine->enqueue(std::move(choice), std::move(onDuplicate), std::move(link),
                                     std::move(thumbnail), std::move(title));
    co_await enqueuing;
    const bool wasDuplicate = *duplicate;
    if (self)
        self->_downloadDone(wasDuplicate);
}

FormatsBackend::FormatsBackend(QObject *parent) : QObject(parent) {}

void FormatsBackend::setApp(DownloaderApp *app) {
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT appChanged();
}

void FormatsBackend::setLink(const QString &link) {
    if (m_link == link)
        return;
    m_link = link;
    Q_EMIT linkChanged();
}

QString FormatsBackend::errorText() const {
    if (!m_error)
        return {};
    return m_error->message.isEmpty() ? failureMessage(m_error->kind) : m_error->message;
}

bool FormatsBackend::canRetry() const {
    // With status code 0 a retry is offered even if the error is not marked retryable.
    return m_error && (m_error->retryable || m_error->statusCode == 0);
}

QString FormatsBackend::title() const {
    // A title of nothing but spaces counts as missing. The same text goes to the engine as the
    // title of the download.
    if (!m_result || !m_result->title || m_result->title->trimmed().isEmpty())
        return defaultTitle();
    return m_result->title->trimmed();
}

QString FormatsBackend::thumbnail() const {
    return m_result && m_result->thumbnail ? *m_result->thumbnail : QString();
}

QString FormatsBackend::durationText() const {
    return m_result ? formatDuration(m_result->duration) : QString();
}

// The pointer leads into the model's own vector, so it is good only until the next setChoices().
const FormatChoice *FormatsBackend::selected() const {
    const int row = m_formats.selectedRow();
    return row < 0 ? nullptr : &m_formats.choices()[static_cast<size_t>(row)];
}

QString FormatsBackend::buttonText() const {
    const FormatChoice *choice = selected();
    return choice ? QStringLiteral("Download ") + choice->title() : pickText();
}

void FormatsBackend::load() {
    if (m_lookupRunning || !m_app || !m_app->services())
        return;
    // The flags are set before _lookUp() because the coroutine starts running inside the call; an
    // answer that came without a wait would otherwise be overwritten by the loading state.
    m_lookupRunning = true;
    m_loading = true;
    m_error.reset();
    Q_EMIT stateChanged();
    _lookUp(this, &m_app->services()->downloaderApi(), m_link);
}

void FormatsBackend::_takeResult(ExtractResult result) {
    m_lookupRunning = false;
    // The formats are read before `result` is moved away, and the preselection is applied after
    // the new rows are in, because setChoices() drops the selection. With nothing to preselect,
    // the empty reference leaves no row selected.
    m_formats.setChoices(normalizeFormats(result.formats));
    const std::optional<FormatChoice> first = preselect(m_formats.choices());
    m_result = std::move(result);
    m_loading = false;
    _setSelectedRef(first ? first->ref : QString());
    Q_EMIT stateChanged();
}

void FormatsBackend::_takeError(ApiException error) {
    m_lookupRunning = false;
    m_error = std::move(error);
    m_loading = false;
    Q_EMIT stateChanged();
}

void FormatsBackend::select(int row) {
    if (row < 0 || row >= m_formats.count())
        return;
    // Selection goes by reference, so of several rows sharing one the first is marked.
    _setSelectedRef(m_formats.choices()[static_cast<size_t>(row)].ref);
}

void FormatsBackend::moveSelection(int delta) {
    const int count = m_formats.count();
    if (count == 0)
        return;
    // With 4 rows and row 3 selected, a delta of 1 gives 4 and is clamped back to 3, so moving
    // stops at the ends. With nothing selected, any delta picks row 0.
    const int row = selectedRow() < 0 ? 0 : std::clamp(selectedRow() + delta, 0, count - 1);
    select(row);
}

void FormatsBackend::download() {
    const FormatChoice *choice = selected();
    if (!choice || !m_result || m_busy || !m_app || !m_app->services())
        return;
    DownloadEngine *engine = m_app->services()->engine();
    if (!engine)
        return;
    _setBusy(true);
    // The choice, link and title are copied into the coroutine, so later changes on the page do
    // not reach a download already handed over.
    _enqueue(this, engine, *choice, m_link, m_result->thumbnail, title());
}

void FormatsBackend::_downloadDone(bool duplicate) {
    if (!m_app)
        return;
    // A duplicate adds only the message; the move to tab 1 and the closing of the pages happen
    // either way.
    if (duplicate)
        m_app->messages()->show(duplicateMessage());
    m_app->setTabIndex(1);
    m_app->closePages();
}

void FormatsBackend::_setSelectedRef(const QString &ref) {
    // Read before the selection moves, so that downloadableChanged() is sent only when the answer
    // really flips.
    const bool could = canDownload();
    m_formats.setSelectedRef(ref);
    // A reference that matches no row is stored as empty, which keeps m_selectedRef in step with
    // the model.
    const QString kept = m_formats.selectedRow() < 0 ? QString() : ref;
    if (kept == m_selectedRef)
        return;
    m_selectedRef = kept;
    Q_EMIT selectionChanged();
    if (could != canDownload())
        Q_EMIT downloadableChanged();
}

void FormatsBackend::_setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT downloadableChanged();
}
