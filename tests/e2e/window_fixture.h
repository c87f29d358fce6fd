#pragma once

#include "accessible_tree.h"
#include "desktop_session.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <QList>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The real program in its real window on a desktop of the test's own: the test sees what a
// screen reader sees (AT-SPI), clicks and types with real X input, and reads what the program
// prints. Each step waits for what the screen shows, with a limit; a failing step reports a
// screenshot, the program's last lines and the shown accessibility tree.

inline constexpr int windowLimitMs = 30'000;   // from a start to the window's controls in the tree
inline constexpr int stepLimitMs = 20'000;     // from a click to the screen's answer
inline constexpr int transferLimitMs = 60'000; // a whole transfer of the demo's 720p file

// Any page link that is no documented demo link answers the demo video.
inline const QString pageLink = QStringLiteral("https://www.example.com/watch?v=window-test");

using Matcher = std::function<bool(const QString &)>;
using Finder = std::function<std::optional<AccessibleNode>(const std::vector<AccessibleNode> &)>;
Matcher named(const QString &name);
Matcher startingWith(const QString &start);
Matcher containing(const QString &piece);
Matcher anyName();

// The first shown object with `role` whose name `matches`.
Finder byRole(const QString &role, const Matcher &matches);
// A push button named `button` inside the dialog that shows the heading `heading`: the dialog's
// own, not a control of the page beneath it that happens to have the same name.
Finder dialogButton(const QString &heading, const QString &button);

// The percent a job's card speaks, -1 while it speaks none.
int percentOf(const AccessibleNode &card);
std::vector<AccessibleNode> withRole(const std::vector<AccessibleNode> &nodes, const QString &role);
// The file host's answers (as the demo prints them) for a file of `total` bytes.
QList<QRegularExpressionMatch> fileAnswersOfSize(const ProgramRun &run, qint64 total);

// Each case has its own desktop; its screenshots go to <screenshots>/<case>/.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::unique_ptr<ProgramRun> launch(const QStringList &arguments = {});

    // A screenshot of this step, numbered in the order of the steps.
    QString shot(const QString &step);

    // Records a failure with what there is to know about it.
    void fail(const ProgramRun &app, const QString &what, const QString &service = {});

    // The program's connection on the accessibility bus once its window shows the Home screen.
    QString waitForWindow(ProgramRun &app);

    // Waits until `find` finds a shown object; `what` names it in the failure.
    std::optional<AccessibleNode> waitForNode(const ProgramRun &app, const QString &service, const Finder &find,
                                              const QString &what, int limitMs = stepLimitMs);

    // Waits until what `find` finds is shown, enabled and in the same place on two looks in a row:
    // a screen still laying out or animating (a message arriving above, a dialog growing in)
    // would move it between a look and a click.
    std::optional<AccessibleNode> waitForSettled(const ProgramRun &app, const QString &service, const Finder &find,
                                                 const QString &what);

    // Clicks the middle of what `find` finds once it has settled.
    bool clickOn(const ProgramRun &app, const QString &service, const Finder &find, const QString &what);

    // The program's shown top-level X window (0 when it shows none in time).
    std::uint32_t waitForXWindow(const ProgramRun &app);

    // From Home with the link on the clipboard: the paste button, Get formats, the 720p row,
    // Download. Answers once the job's card is on the Downloads tab.
    bool download720p(ProgramRun &app, const QString &service);

    // Waits until the one card on the Downloads tab says the file is saved.
    bool waitUntilSaved(const ProgramRun &app, const QString &service);

    // The saved file: the only file in Downloads/Tarvik, byte for byte the demo's 720p file.
    void expectOneSavedCopyOf720p();

    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<AccessibleTree> m_tree;
    int m_shots = 0;
};
