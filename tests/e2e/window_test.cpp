#include "accessible_tree.h"
#include "desktop_session.h"
#include "program_run.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <memory>

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QStringList missing = DesktopSession::missingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "the real-window tests need " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (scripts/setup installs them)";
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString shots = qEnvironmentVariable("TARVIK_E2E_SCREENSHOTS", QStringLiteral(TARVIK_E2E_SCREENSHOTS_DIR));
        m_session = std::make_unique<DesktopSession>(QDir(shots).filePath(QString::fromUtf8(test->name())));
        QString error;
        ASSERT_TRUE(m_session->start(error)) << error.toStdString();
        m_tree = std::make_unique<AccessibleTree>(m_session->accessibilityBusAddress());
        ASSERT_TRUE(m_tree->isConnected());
    }

    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<AccessibleTree> m_tree;
};

TEST_F(WindowTest, Probe) {
    ProgramRun app(QStringLiteral(TARVIK_E2E_PROGRAM), m_session->environment());
    ASSERT_TRUE(app.start(10'000));
    ASSERT_TRUE(app.waitForLine(QRegularExpression(QStringLiteral("first frame drawn")), 30'000).hasMatch())
        << app.lastLines().toStdString();
    QString service;
    ASSERT_TRUE(waitUntil([&] { return !(service = m_tree->applicationOf(app.pid())).isEmpty(); }, 20'000, 100));
    QElapsedTimer timer;
    timer.start();
    const auto nodes = m_tree->shownNodes(service);
    qint64 ms = timer.elapsed();
    std::cout << describe(nodes).toStdString() << "walk ms " << ms << " nodes " << nodes.size() << std::endl;
    std::cout << m_session->screenshot(QStringLiteral("probe")).toStdString() << std::endl;
    std::cout << app.lastLines().toStdString();
}

} // namespace
