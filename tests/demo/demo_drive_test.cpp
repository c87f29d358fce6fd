#include "demo_media.h"
#include "named_scenarios.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// A user of their own: every folder of the demo lies in `home`, with no display, no platform
// asked for (the drive picks the offscreen one itself) and no session bus.
QProcessEnvironment privateUser(const QTemporaryDir &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    environment.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_DOWNLOAD_DIR"})
        environment.remove(name);
    return environment;
}

// The index of the first of `lines` from `from` on that matches `pattern` whole; -1 when none.
qsizetype lineMatching(const QStringList &lines, const QString &pattern, qsizetype from = 0) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    for (qsizetype i = std::max<qsizetype>(from, 0); i < lines.size(); ++i)
        if (whole.match(lines[i]).hasMatch())
            return i;
    return -1;
}

} // namespace

// The demo pastes a link into its own window, picks 720p, downloads it and ends with 0 once the
// card says it was saved; the file lies in the user's Downloads/Tarvik with the demo's bytes, and
// the demo printed its service's address, its links, each step and the file's answer.
TEST(TarvikDemo, DriveSavesThe720pFileIntoDownloads) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess demo;
    demo.setProcessEnvironment(privateUser(home));
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(TARVIK_DEMO), {QStringLiteral("--drive")});
    ASSERT_TRUE(demo.waitForStarted(10'000)) << demo.errorString().toStdString();
    // The drive bounds each of its own steps; this only ends a program that hangs.
    const bool ended = demo.waitForFinished(150'000);
    const QString output = QString::fromUtf8(demo.readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    ASSERT_EQ(demo.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(demo.exitCode(), 0) << output.toStdString();

    // The service's address, then the links to try, then the steps in order.
    const QStringList lines = output.split(QLatin1Char('\n'));
    const QString link = QString::fromUtf8(fake_service::demo_links::video);
    qsizetype at = lineMatching(lines, QStringLiteral("demo service: https://\\S+ on 127\\.0\\.0\\.1:\\d+"));
    EXPECT_GE(at, 0) << output.toStdString();
    const QString inOrder[] = {QStringLiteral("demo link: ") + QRegularExpression::escape(link) + QStringLiteral("  .+"),
                               QStringLiteral("step: paste ") + QRegularExpression::escape(link),
                               QStringLiteral("step: Get formats"), QStringLiteral("step: pick 720p"),
                               QStringLiteral("step: Download 720p"), QStringLiteral("step: Saved to Downloads"),
                               QStringLiteral("saved: .+")};
    for (const QString &pattern : inOrder) {
        at = lineMatching(lines, pattern, at + 1);
        ASSERT_GE(at, 0) << pattern.toStdString() << "\n" << output.toStdString();
    }

    const QString path = lines[at].mid(QStringLiteral("saved: ").size());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(home.path()).filePath(QStringLiteral("Downloads/Tarvik")));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << path.toStdString();
    const std::optional<std::string> expected = fake_service::demoMediaFile(fake_service::demo720pFile);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(saved.readAll() == QByteArray::fromStdString(*expected))
        << "the saved file differs from " << fake_service::demo720pFile;
    // The service told of the file's one answer: all of it, from its first byte.
    const qsizetype size = static_cast<qsizetype>(expected->size());
    const QString wholeFile = QStringLiteral("demo service: file /\\S+ bytes 0-%1/%2 status 200").arg(size - 1).arg(size);
    EXPECT_GE(lineMatching(lines, wholeFile), 0) << output.toStdString();
}
