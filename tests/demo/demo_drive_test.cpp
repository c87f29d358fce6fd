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

QString savedPath(const QString &output) {
    const QString prefix = QStringLiteral("saved: ");
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

} // namespace

// The demo pastes a link into its own window, picks 720p, downloads it and ends with 0 once the
// card says it was saved; the file lies in the user's Downloads/Tarvik with the demo's bytes.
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

    // The service's address and the links to try come first; the steps follow in order.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^demo service: https://\\S+ on 127\\.0\\.0\\.1:\\d+$"),
                                   QRegularExpression::MultilineOption)
                    .match(output)
                    .hasMatch())
        << output.toStdString();
    const QString link = QString::fromUtf8(fake_service::demo_links::video);
    EXPECT_TRUE(output.contains(QStringLiteral("demo link: ") + link + QStringLiteral("  "))) << output.toStdString();
    qsizetype at = 0;
    for (const QString &step : {QStringLiteral("paste ") + link, QStringLiteral("Get formats"), QStringLiteral("pick 720p"),
                                QStringLiteral("Download 720p"), QStringLiteral("Saved to Downloads")}) {
        const qsizetype found = output.indexOf(QStringLiteral("step: ") + step + QLatin1Char('\n'), at);
        EXPECT_GE(found, at) << "step: " << step.toStdString() << "\n" << output.toStdString();
        at = std::max(at, found);
    }
    const QString path = savedPath(output);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("Downloads/Tarvik"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << output.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << path.toStdString();
    const std::optional<std::string> expected = fake_service::demoMediaFile(fake_service::demo720pFile);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(saved.readAll() == QByteArray::fromStdString(*expected)) << "the saved file differs from "
                                                                         << fake_service::demo720pFile;
}
