/*
 * Drives the program through its accessibility tree: a Finder picks a node out of a snapshot, the
 * wait functions take a fresh snapshot about every 100 ms until the Finder answers, and clickOn
 * turns the settled node's centre into an X click. SetUp builds m_session and m_tree, which the
 * steps rely on; launch() then gives the run and waitForWindow() the bus name that the other steps
 * take as `service`. The waits record their failure themselves, so a caller that gets an empty
 * answer just returns.
 */
#include "window_fixture.h"

#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// "demo service: file a.mp4 bytes 0-99/1000 status 206" gives the name, 0, 99, 1000 and 206 as
// captures 1 to 5.
const QRegularExpression
    fileAnswer(QStringLiteral("^demo service: file (\\S+) bytes (\\d+)-(\\d+)/(\\d+) status (\\d+)$"));
const QRegularExpression spokenPercent(QStringLiteral(", (\\d+) percent$"));

// A file that cannot be read and an empty one both give no bytes, so a caller has to rule that out
// before it compares.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Matcher named(const QString &name) {
    return [name](const QString &candidate) { return candidate == name; };
}
Matcher startingWith(const QString &start) {
    return [start](const QString &candidate) { return candidate.startsWith(start); };
}
Matcher containing(const QString &piece) {
    return [piece](const QString &candidate) { return candidate.contains(piece); };
}
Matcher anyName() {
    return [](const QString &) { return true; };
}

// The first shown object with `role` whose name `matches`.
Finder byRole(const QString &role, const Matcher &matches) {
    return [role, matches](const std::vector<AccessibleNode> &nodes) { return findNode(nodes, role, matches); };
}

// A push button named `button` inside the dialog that shows the heading `heading`: the dialog's
// own, not a control of the page beneath it that happens to have the same name.
Finder dialogButton(const QString &heading, const QString &button) {
    return [heading, button](const std::vector<AccessibleNode> &nodes) -> std::optional<AccessibleNode> {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].role != QStringLiteral("heading") || nodes[i].name != heading)
                continue;
            // `parent` is an index into the same list and negative at the top, so this climbs
            // until it meets a dialog or runs out.
            int dialog = nodes[i].parent;
            while (dialog >= 0 && nodes[static_cast<std::size_t>(dialog)].role != QStringLiteral("dialog"))
                dialog = nodes[static_cast<std::size_t>(dialog)].parent;
            // A heading outside a dialog is passed over and the search goes on. The first one
            // inside a dialog decides, even when that dialog has no such button.
            if (dialog >= 0)
                return findNode(descendantsOf(nodes, dialog), QStringLiteral("push button"), named(button));
        }
        return std::nullopt;
    };
}

// The percent a job's card speaks, -1 while it speaks none.
int percentOf(const AccessibleNode &card) {
    // "Clip, 45 percent" gives 45. The number must end the name, and -1 keeps a silent card apart
    // from one at 0 percent.
    const QRegularExpressionMatch match = spokenPercent.match(card.name);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

std::vector<AccessibleNode> withRole(const std::vector<AccessibleNode> &nodes, const QString &role) {
    std::vector<AccessibleNode> found;
    // The copies keep their `parent` index into the full list, so it must not be used on the
    // shorter one.
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(found),
                 [&](const AccessibleNode &node) { return node.role == role; });
    return found;
}

// The file host's answers (as the demo prints them) for a file of `total` bytes.
QList<QRegularExpressionMatch> fileAnswersOfSize(const ProgramRun &run, qint64 total) {
    QList<QRegularExpressionMatch> answers = run.linesMatching(fileAnswer);
    answers.removeIf(
        [total](const QRegularExpressionMatch &answer) { return answer.captured(4).toLongLong() != total; });
    return answers;
}

void WindowTest::SetUp() {
    // A skip leaves SetUp at once and the test body does not run, so m_session and m_tree may stay
    // null.
    const QStringList missing = DesktopSession::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "the real-window tests need " << missing.join(QStringLiteral(", ")).toStdString()
                     << " (scripts/setup installs them)";
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString shots = qEnvironmentVariable("TARVIK_E2E_SCREENSHOTS", QStringLiteral(TARVIK_E2E_SCREENSHOTS_DIR));
    const QDir folder(QDir(shots).filePath(QString::fromUtf8(test->name())));
    // Only this run's steps: shots of an earlier run with more steps would mislead.
    for (const QString &old : folder.entryList({QStringLiteral("*.png")}, QDir::Files))
        QFile::remove(folder.filePath(old));
    m_session = std::make_unique<DesktopSession>(folder.path());
    QString error;
    ASSERT_TRUE(m_session->start(error)) << error.toStdString();
    // Needs the address that start() has found. It is declared after m_session and so destroyed
    // before it, while the bus is still up.
    m_tree = std::make_unique<AccessibleTree>(m_session->accessibilityBusAddress());
    ASSERT_TRUE(m_tree->isConnected()) << "cannot reach the accessibility bus";
}

std::unique_ptr<ProgramRun> WindowTest::launch(const QStringList &arguments) {
    auto run = std::make_unique<ProgramRun>(QStringLiteral(TARVIK_E2E_PROGRAM), m_session->environment(), arguments);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; the run is handed
    // back even when it did not start.
    EXPECT_TRUE(run->start(10'000)) << "cannot start " << TARVIK_E2E_PROGRAM;
    return run;
}

QString WindowTest::shot(const QString &step) {
    // Step 3 named "saved" becomes "03-saved"; the padding keeps the files in step order up to 99.
    return m_session->screenshot(QStringLiteral("%1-%2").arg(++m_shots, 2, 10, QLatin1Char('0')).arg(step));
}

void WindowTest::fail(const ProgramRun &app, const QString &what, const QString &service) {
    // Taken before the report is put together, to stay close to the moment of failure. ADD_FAILURE
    // does not end the test, so callers return on their own.
    const QString screenshot = shot(QStringLiteral("failure"));
    ADD_FAILURE() << what.toStdString() << "\nscreenshot: " << screenshot.toStdString() << '\n'
                  << app.lastLines().toStdString() << "shown accessibility tree:\n"
                  << describe(m_tree->shownNodes(service)).toStdString();
}

QString WindowTest::waitForWindow(ProgramRun &app) {
    QString service;
    const bool shown = waitUntil(
        [&] {
            // Kept once found, so later looks ask just for the paste button, which stands for the
            // Home screen.
            if (service.isEmpty())
                service = m_tree->applicationOf(app.pid());
            return !service.isEmpty() && findNode(m_tree->shownNodes(service), QStringLiteral("push button"),
                                                  named(QStringLiteral("Paste from clipboard")));
        },
        windowLimitMs, 100);
    if (!shown) {
        fail(app, QStringLiteral("the window did not show the Home screen"), service);
        return {};
    }
    return service;
}

std::optional<AccessibleNode> WindowTest::waitForNode(const ProgramRun &app, const QString &service, const Finder &find,
                                                      const QString &what, int limitMs) {
    std::optional<AccessibleNode> found;
    waitUntil(
        [&] {
            found = find(m_tree->shownNodes(service));
            return found.has_value();
        },
        limitMs, 100);
    if (!found)
        fail(app, QStringLiteral("no %1 shown in time").arg(what), service);
    return found;
}

std::optional<AccessibleNode> WindowTest::waitForSettled(const ProgramRun &app, const QString &service,
                                                         const Finder &find, const QString &what) {
    // Shared by the looks through the reference capture, which works because waitForNode is done
    // with the lambda before this function returns.
    std::optional<AccessibleNode> previous;
    return waitForNode(
        app, service,
        [&](const std::vector<AccessibleNode> &nodes) -> std::optional<AccessibleNode> {
            std::optional<AccessibleNode> found = find(nodes);
            // A disabled object counts as not there, which also starts the two looks over.
            if (found && !found->enabled)
                found.reset();
            // With y at 100, 80 and 80 on three looks, the third one answers: the first has
            // nothing to compare with and the second has moved.
            const bool settled =
                found && previous && previous->path == found->path && previous->extents == found->extents;
            previous = found;
            return settled ? found : std::nullopt;
        },
        what);
}

bool WindowTest::clickOn(const ProgramRun &app, const QString &service, const Finder &find, const QString &what) {
    const std::optional<AccessibleNode> node = waitForSettled(app, service, find, what);
    if (!node)
        return false;
    if (!m_session->click(node->centre())) {
        fail(app, QStringLiteral("xdotool could not click %1").arg(what), service);
        return false;
    }
    return true;
}

std::uint32_t WindowTest::waitForXWindow(const ProgramRun &app) {
    std::uint32_t window = 0;
    waitUntil(
        [&] {
            // The loop has no break: when several shown windows belong to the program, the last
            // one listed is taken.
            for (const std::uint32_t candidate : m_session->x().shownTopLevels())
                if (m_session->x().windowProcess(candidate) == app.pid())
                    window = candidate;
            return window != 0;
        },
        windowLimitMs, 100);
    if (!window)
        fail(app, QStringLiteral("no shown X window belongs to the program"));
    return window;
}

bool WindowTest::download720p(ProgramRun &app, const QString &service) {
    if (!m_session->setClipboard(pageLink)) {
        fail(app, QStringLiteral("xclip did not take the clipboard"), service);
        return false;
    }
    if (!clickOn(app, service, byRole(QStringLiteral("push button"), named(QStringLiteral("Paste from clipboard"))),
                 QStringLiteral("paste button")))
        return false;
    // A click says nothing about its effect, so the field is read back before the next button is
    // pressed.
    const bool pasted = waitUntil(
        [&] {
            const auto field =
                findNode(m_tree->shownNodes(service), QStringLiteral("text"), named(QStringLiteral("Video link")));
            return field && m_tree->textOf(*field) == pageLink;
        },
        stepLimitMs, 100);
    if (!pasted) {
        fail(app, QStringLiteral("the link field does not hold the pasted link"), service);
        return false;
    }
    shot(QStringLiteral("link-pasted"));

    if (!clickOn(app, service, byRole(QStringLiteral("push button"), named(QStringLiteral("Get formats"))),
                 QStringLiteral("Get formats button")))
        return false;
    // The page has come in once its rows stand still.
    const Finder row720p = byRole(QStringLiteral("radio button"), startingWith(QStringLiteral("720p")));
    if (!waitForSettled(app, service, row720p, QStringLiteral("720p row")))
        return false;
    shot(QStringLiteral("formats"));
    if (!clickOn(app, service, row720p, QStringLiteral("720p row")))
        return false;
    // The button names the chosen row once the choice has landed.
    const Finder downloadButton = byRole(QStringLiteral("push button"), named(QStringLiteral("Download 720p")));
    // Being shown is enough here; clickOn below waits for it to be enabled and still.
    if (!waitForNode(app, service, downloadButton, QStringLiteral("Download 720p button")))
        return false;
    shot(QStringLiteral("720p-chosen"));
    if (!clickOn(app, service, downloadButton, QStringLiteral("Download 720p button")))
        return false;
    if (!waitForSettled(app, service, byRole(QStringLiteral("list item"), anyName()),
                        QStringLiteral("job card on the Downloads tab")))
        return false;
    shot(QStringLiteral("downloads-tab"));
    return true;
}

bool WindowTest::waitUntilSaved(const ProgramRun &app, const QString &service) {
    if (!waitForNode(app, service,
                     byRole(QStringLiteral("list item"), containing(QStringLiteral("Saved to Downloads"))),
                     QStringLiteral("card saying \"Saved to Downloads\""), transferLimitMs))
        return false;
    shot(QStringLiteral("saved"));
    return true;
}

void WindowTest::expectOneSavedCopyOf720p() {
    const QDir downloads(m_session->downloadsFolder());
    // Hidden files count too, so a dot file left beside the video fails the check.
    const QStringList files = downloads.entryList(QDir::Files | QDir::Hidden);
    // Ends this function on an empty folder, before constFirst() would be called on an empty list.
    ASSERT_EQ(files.size(), 1) << "in " << downloads.path().toStdString() << ": "
                               << files.join(QStringLiteral(", ")).toStdString();
    const QByteArray expected = fileBytes(QStringLiteral(TARVIK_DEMO_720P));
    ASSERT_FALSE(expected.isEmpty()) << "cannot read " << TARVIK_DEMO_720P;
    const QByteArray saved = fileBytes(downloads.filePath(files.constFirst()));
    EXPECT_EQ(saved.size(), expected.size());
    // Compared as a bool, so that a difference prints this short message and not the bytes of two
    // videos.
    EXPECT_TRUE(saved == expected) << files.constFirst().toStdString() << " differs from " << TARVIK_DEMO_720P;
}
