#include "accessible_tree.h"
#include "desktop_session.h"
#include "program_run.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

// The real program in its real window on a desktop of the test's own: the test sees what a
// screen reader sees (AT-SPI), clicks and types with real X input, and reads what the program
// prints. Each step waits for what the screen shows, with a limit; a failing step reports a
// screenshot, the program's last lines and the shown accessibility tree.

namespace {

constexpr int windowLimitMs = 30'000;   // from a start to the window's controls in the tree
constexpr int stepLimitMs = 20'000;     // from a click to the screen's answer
constexpr int transferLimitMs = 60'000; // a whole transfer of the demo's 720p file

// Any page link that is no documented demo link answers the demo video.
const QString pageLink = QStringLiteral("https://www.example.com/watch?v=window-test");
const QRegularExpression
    fileAnswer(QStringLiteral("^demo service: file (\\S+) bytes (\\d+)-(\\d+)/(\\d+) status (\\d+)$"));
const QString closeQuestion = QStringLiteral("Downloads are still running");
const QRegularExpression spokenPercent(QStringLiteral(", (\\d+) percent$"));

using Matcher = std::function<bool(const QString &)>;
using Finder = std::function<std::optional<AccessibleNode>(const std::vector<AccessibleNode> &)>;
Matcher named(const QString &name) {
    return [name](const QString &candidate) { return candidate == name; };
}
Matcher startingWith(const QString &start) {
    return [start](const QString &candidate) { return candidate.startsWith(start); };
}
Matcher containing(const QString &part) {
    return [part](const QString &candidate) { return candidate.contains(part); };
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
            int dialog = nodes[i].parent;
            while (dialog >= 0 && nodes[static_cast<std::size_t>(dialog)].role != QStringLiteral("dialog"))
                dialog = nodes[static_cast<std::size_t>(dialog)].parent;
            if (dialog >= 0)
                return findNode(descendantsOf(nodes, dialog), QStringLiteral("push button"), named(button));
        }
        return std::nullopt;
    };
}

// The percent a job's card speaks, -1 while it speaks none.
int percentOf(const AccessibleNode &card) {
    const QRegularExpressionMatch match = spokenPercent.match(card.name);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

std::vector<AccessibleNode> withRole(const std::vector<AccessibleNode> &nodes, const QString &role) {
    std::vector<AccessibleNode> found;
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

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QStringList missing = DesktopSession::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "the real-window tests need " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (scripts/setup installs them)";
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString shots =
            qEnvironmentVariable("TARVIK_E2E_SCREENSHOTS", QStringLiteral(TARVIK_E2E_SCREENSHOTS_DIR));
        const QDir folder(QDir(shots).filePath(QString::fromUtf8(test->name())));
        // Only this run's steps: shots of an earlier run with more steps would mislead.
        for (const QString &old : folder.entryList({QStringLiteral("*.png")}, QDir::Files))
            QFile::remove(folder.filePath(old));
        m_session = std::make_unique<DesktopSession>(folder.path());
        QString error;
        ASSERT_TRUE(m_session->start(error)) << error.toStdString();
        m_tree = std::make_unique<AccessibleTree>(m_session->accessibilityBusAddress());
        ASSERT_TRUE(m_tree->isConnected()) << "cannot reach the accessibility bus";
    }

    std::unique_ptr<ProgramRun> launch(const QStringList &arguments = {}) {
        auto run =
            std::make_unique<ProgramRun>(QStringLiteral(TARVIK_E2E_PROGRAM), m_session->environment(), arguments);
        EXPECT_TRUE(run->start(10'000)) << "cannot start " << TARVIK_E2E_PROGRAM;
        return run;
    }

    // A screenshot of this step, numbered in the order of the steps.
    QString shot(const QString &step) {
        return m_session->screenshot(QStringLiteral("%1-%2").arg(++m_shots, 2, 10, QLatin1Char('0')).arg(step));
    }

    // Records a failure with what there is to know about it.
    void fail(const ProgramRun &app, const QString &what, const QString &service = {}) {
        const QString screenshot = shot(QStringLiteral("failure"));
        ADD_FAILURE() << what.toStdString() << "\nscreenshot: " << screenshot.toStdString() << '\n'
                      << app.lastLines().toStdString() << "shown accessibility tree:\n"
                      << describe(m_tree->shownNodes(service)).toStdString();
    }

    // The program's connection on the accessibility bus once its window shows the Home screen.
    QString waitForWindow(ProgramRun &app) {
        QString service;
        const bool shown = waitUntil(
            [&] {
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

    // Waits until `find` finds a shown object; `what` names it in the failure.
    std::optional<AccessibleNode> waitForNode(const ProgramRun &app, const QString &service, const Finder &find,
                                              const QString &what, int limitMs = stepLimitMs) {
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

    // Clicks the middle of what `find` finds once it is shown and enabled.
    bool clickOn(const ProgramRun &app, const QString &service, const Finder &find, const QString &what) {
        const std::optional<AccessibleNode> node = waitForNode(
            app, service,
            [&](const std::vector<AccessibleNode> &nodes) {
                std::optional<AccessibleNode> found = find(nodes);
                return found && found->enabled ? found : std::nullopt;
            },
            what);
        if (!node)
            return false;
        if (!m_session->click(node->centre())) {
            fail(app, QStringLiteral("xdotool could not click %1").arg(what), service);
            return false;
        }
        return true;
    }

    // The program's shown top-level X window (0 when it shows none in time).
    std::uint32_t waitForXWindow(const ProgramRun &app) {
        std::uint32_t window = 0;
        waitUntil(
            [&] {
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

    // From Home with the link on the clipboard: the paste button, Get formats, the 720p row,
    // Download. Answers once the job's card is on the Downloads tab.
    bool download720p(ProgramRun &app, const QString &service) {
        if (!m_session->setClipboard(pageLink)) {
            fail(app, QStringLiteral("xclip did not take the clipboard"), service);
            return false;
        }
        if (!clickOn(app, service, byRole(QStringLiteral("push button"), named(QStringLiteral("Paste from clipboard"))),
                     QStringLiteral("paste button")))
            return false;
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
        if (!waitForNode(app, service, byRole(QStringLiteral("radio button"), startingWith(QStringLiteral("720p"))),
                         QStringLiteral("720p row")))
            return false;
        shot(QStringLiteral("formats"));
        if (!clickOn(app, service, byRole(QStringLiteral("radio button"), startingWith(QStringLiteral("720p"))),
                     QStringLiteral("720p row")))
            return false;
        // The button names the chosen row once the choice has landed.
        const Finder downloadButton = byRole(QStringLiteral("push button"), named(QStringLiteral("Download 720p")));
        if (!waitForNode(app, service, downloadButton, QStringLiteral("Download 720p button")))
            return false;
        shot(QStringLiteral("720p-chosen"));
        if (!clickOn(app, service, downloadButton, QStringLiteral("Download 720p button")))
            return false;
        if (!waitForNode(app, service, byRole(QStringLiteral("list item"), [](const QString &) { return true; }),
                         QStringLiteral("job card on the Downloads tab")))
            return false;
        shot(QStringLiteral("downloads-tab"));
        return true;
    }

    // Waits until the one card on the Downloads tab says the file is saved.
    bool waitUntilSaved(const ProgramRun &app, const QString &service) {
        if (!waitForNode(app, service,
                         byRole(QStringLiteral("list item"), containing(QStringLiteral("Saved to Downloads"))),
                         QStringLiteral("card saying \"Saved to Downloads\""), transferLimitMs))
            return false;
        shot(QStringLiteral("saved"));
        return true;
    }

    // The saved file: the only file in Downloads/Tarvik, byte for byte the demo's 720p file.
    void expectOneSavedCopyOf720p() {
        const QDir downloads(m_session->downloadsFolder());
        const QStringList files = downloads.entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 1) << "in " << downloads.path().toStdString() << ": "
                                   << files.join(QStringLiteral(", ")).toStdString();
        const QByteArray expected = fileBytes(QStringLiteral(TARVIK_DEMO_720P));
        ASSERT_FALSE(expected.isEmpty()) << "cannot read " << TARVIK_DEMO_720P;
        const QByteArray saved = fileBytes(downloads.filePath(files.constFirst()));
        EXPECT_EQ(saved.size(), expected.size());
        EXPECT_TRUE(saved == expected) << files.constFirst().toStdString() << " differs from " << TARVIK_DEMO_720P;
    }

    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<AccessibleTree> m_tree;
    int m_shots = 0;
};

// The way a person saves a video: the link from the clipboard, the formats, 720p, Download, and
// the Downloads tab until the file is saved; the file is the demo's 720p file.
TEST_F(WindowTest, SavesThe720pFileFromAPastedLink) {
    const auto app = launch();
    const QString service = waitForWindow(*app);
    ASSERT_FALSE(service.isEmpty());
    shot(QStringLiteral("home"));
    ASSERT_TRUE(download720p(*app, service));
    ASSERT_TRUE(waitUntilSaved(*app, service));
    expectOneSavedCopyOf720p();
}

// Killed while the file transfers, the program starts again and carries on where the transfer
// stood: the file answer starts past byte 0, and the job is saved once, as one file.
TEST_F(WindowTest, AKilledTransferResumesAfterTheNextStart) {
    {
        const auto app = launch();
        const QString service = waitForWindow(*app);
        ASSERT_FALSE(service.isEmpty());
        ASSERT_TRUE(download720p(*app, service));
        // Real progress and some seconds of it, so that the transfer has recorded where it stands.
        QElapsedTimer transferring;
        int percent = -1;
        const bool midway = waitUntil(
            [&] {
                const auto card = findNode(m_tree->shownNodes(service), QStringLiteral("list item"),
                                           [](const QString &) { return true; });
                percent = card ? percentOf(*card) : -1;
                if (percent > 0 && !transferring.isValid())
                    transferring.start();
                return percent >= 40 && transferring.isValid() && transferring.elapsed() >= 3'000;
            },
            transferLimitMs, 100);
        if (!midway)
            fail(*app, QStringLiteral("the transfer did not reach 40 % after 3 s of progress (last %1 %)").arg(percent),
                 service);
        ASSERT_TRUE(midway);
        ASSERT_LT(percent, 100) << "the transfer ended before it could be interrupted";
        shot(QStringLiteral("transferring-%1-percent").arg(percent));
        app->kill();
        ASSERT_TRUE(QDir(m_session->downloadsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "a file was saved before the transfer ended";
    }

    const auto restarted = launch();
    const QString service = waitForWindow(*restarted);
    ASSERT_FALSE(service.isEmpty());
    shot(QStringLiteral("restarted"));
    ASSERT_TRUE(clickOn(*restarted, service, byRole(QStringLiteral("push button"), named(QStringLiteral("Downloads"))),
                        QStringLiteral("Downloads tab")));
    ASSERT_TRUE(waitUntilSaved(*restarted, service));

    // The restarted program asks the file host only for the rest of the 720p file (its answers
    // are told from others, such as thumbnails, by the file's total size).
    const qint64 total = QFileInfo(QStringLiteral(TARVIK_DEMO_720P)).size();
    const auto answers = fileAnswersOfSize(*restarted, total);
    ASSERT_FALSE(answers.isEmpty()) << "no answer of " << total << " bytes in all\n"
                                    << restarted->lastLines().toStdString();
    for (const QRegularExpressionMatch &answer : answers) {
        EXPECT_GT(answer.captured(2).toLongLong(), 0)
            << "the restarted transfer asked from byte 0: " << answer.captured(0).toStdString();
        EXPECT_EQ(answer.captured(5), QStringLiteral("206")) << answer.captured(0).toStdString();
    }

    const auto cards = withRole(m_tree->shownNodes(service), QStringLiteral("list item"));
    QStringList cardNames;
    for (const AccessibleNode &card : cards)
        cardNames << card.name;
    EXPECT_EQ(cards.size(), 1u) << cardNames.join(QStringLiteral("\n")).toStdString();
    expectOneSavedCopyOf720p();
}

// A second start while the program runs ends with 0 and brings the running window to the front,
// with the keyboard focus, from behind another program's window.
TEST_F(WindowTest, ASecondStartBringsTheRunningWindowToTheFront) {
    const auto first = launch();
    const QString service = waitForWindow(*first);
    ASSERT_FALSE(service.isEmpty());
    const std::uint32_t window = waitForXWindow(*first);
    ASSERT_NE(window, 0u);

    // The user clicks into another program's window, which takes the focus at the click's time.
    const QRect otherArea(60, 60, 800, 520);
    const std::uint32_t other = m_session->x().openWindow(otherArea, 0x3a6e4f);
    ASSERT_NE(other, 0u) << "cannot open the other window";
    ASSERT_TRUE(m_session->click(otherArea.center()));
    ASSERT_TRUE(waitUntil([&] { return m_session->x().takeFocusOnClick(other); }, stepLimitMs))
        << "the click into the other window did not arrive";
    ASSERT_EQ(m_session->x().focusWindow(), other);
    shot(QStringLiteral("other-window-in-front"));

    const auto second = launch({pageLink});
    ASSERT_TRUE(second->waitForExit(stepLimitMs)) << second->lastLines().toStdString();
    EXPECT_FALSE(second->crashed());
    EXPECT_EQ(second->exitCode(), 0) << second->lastLines().toStdString();

    const bool inFront = waitUntil(
        [&] {
            const auto stack = m_session->x().shownTopLevels();
            return m_session->x().isInside(m_session->x().focusWindow(), window) && !stack.empty() &&
                   stack.back() == window;
        },
        stepLimitMs);
    shot(QStringLiteral("running-window-in-front"));
    if (!inFront)
        fail(*first,
             QStringLiteral("the running window did not come to the front with the focus (focus on %1)")
                 .arg(m_session->x().focusWindow()),
             service);
    EXPECT_TRUE(first->isRunning());
}

// Closing the window while a file transfers asks first; "Cancel" keeps the window, which goes on
// answering.
TEST_F(WindowTest, ClosingWhileDownloadingAsksAndCancelKeepsTheWindow) {
    const auto app = launch();
    const QString service = waitForWindow(*app);
    ASSERT_FALSE(service.isEmpty());
    const std::uint32_t window = waitForXWindow(*app);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(download720p(*app, service));
    ASSERT_TRUE(waitForNode(*app, service, byRole(QStringLiteral("list item"), containing(QStringLiteral(" percent"))),
                            QStringLiteral("card with progress"), transferLimitMs));

    // What a window manager sends when the window's close button is clicked.
    ASSERT_TRUE(m_session->x().requestClose(window));
    ASSERT_TRUE(waitForNode(*app, service, byRole(QStringLiteral("heading"), named(closeQuestion)),
                            QStringLiteral("close question")));
    shot(QStringLiteral("close-asked"));
    ASSERT_TRUE(clickOn(*app, service, dialogButton(closeQuestion, QStringLiteral("Cancel")),
                        QStringLiteral("Cancel button of the close question")));
    const bool answered = waitUntil(
        [&] { return !findNode(m_tree->shownNodes(service), QStringLiteral("heading"), named(closeQuestion)); },
        stepLimitMs, 100);
    if (!answered)
        fail(*app, QStringLiteral("the close question stayed open after Cancel"), service);
    ASSERT_TRUE(answered);
    shot(QStringLiteral("close-canceled"));

    // Still there and answering: the window is shown and Home comes up on a click.
    EXPECT_TRUE(app->isRunning());
    const auto stack = m_session->x().shownTopLevels();
    EXPECT_NE(std::find(stack.begin(), stack.end(), window), stack.end()) << "the window is gone";
    ASSERT_TRUE(clickOn(*app, service, byRole(QStringLiteral("push button"), named(QStringLiteral("Home"))),
                        QStringLiteral("Home tab")));
    ASSERT_TRUE(waitForNode(*app, service, byRole(QStringLiteral("label"), named(QStringLiteral("Paste a video link"))),
                            QStringLiteral("Home screen")));
    shot(QStringLiteral("still-answering"));
}

} // namespace
