#include "window_fixture.h"

#include "wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

const QString closeQuestion = QStringLiteral("Downloads are still running");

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
                const auto card = findNode(m_tree->shownNodes(service), QStringLiteral("list item"), anyName());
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
        shot(QStringLiteral("transferring"));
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
    // are told from others, such as thumbnails, by the file's total size). The service tells of
    // an answer once its body has gone out, which may be just after the app has saved the file.
    const qint64 total = QFileInfo(QStringLiteral(TARVIK_DEMO_720P)).size();
    ASSERT_TRUE(waitUntil([&] { return !fileAnswersOfSize(*restarted, total).isEmpty(); }, stepLimitMs))
        << "no answer of " << total << " bytes in all\n"
        << restarted->lastLines().toStdString();
    const auto answers = fileAnswersOfSize(*restarted, total);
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

    const auto second = launch();
    ASSERT_TRUE(second->waitForExit(stepLimitMs)) << second->lastLines().toStdString();
    EXPECT_FALSE(second->crashed());
    EXPECT_EQ(second->exitCode(), 0) << second->lastLines().toStdString();

    // On top, with the keyboard focus, and active as the program itself reports it.
    const bool inFront = waitUntil(
        [&] {
            const auto stack = m_session->x().shownTopLevels();
            const auto frame = findNode(m_tree->shownNodes(service), QStringLiteral("frame"), anyName());
            return m_session->x().isInside(m_session->x().focusWindow(), window) && !stack.empty() &&
                   stack.back() == window && frame && frame->active;
        },
        stepLimitMs, 100);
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
    const Finder cancel = dialogButton(closeQuestion, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitForSettled(*app, service, cancel, QStringLiteral("close question with its Cancel button")));
    shot(QStringLiteral("close-asked"));
    ASSERT_TRUE(clickOn(*app, service, cancel, QStringLiteral("Cancel button of the close question")));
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
