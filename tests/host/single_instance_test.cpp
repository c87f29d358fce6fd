// The one-instance rule on Linux, on a socket in a temporary folder: later starts reach the first
// and ask it to show its window; a socket file left by a crash is taken over, never without the
// start lock; a start while the first quits waits for it to end and takes over. The first runs on
// a thread of its own, as in its own process: a later start blocks until it answers.

#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// What a killed instance leaves: a socket file bound once, nobody listening on it.
void leaveSocketOfACrash(const QString &name) {
    const QByteArray path = name.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(std::size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));
}

bool someoneListens(const QString &name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(1000);
}

mode_t folderMode(const QString &path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// The running instance, on a thread with its own event loop.
class RunningInstance {
public:
    explicit RunningInstance(const QString &name) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this, name] {
            m_instance = new SingleInstance(name);
            m_claim = m_instance->claim();
            QObject::connect(m_instance, &SingleInstance::showRequested, [this](const QByteArray &token) {
                const std::lock_guard lock(m_mutex);
                m_shown.push_back(token);
            });
        });
    }
    ~RunningInstance() {
        end();
        m_thread.quit();
        m_thread.wait();
    }

    SingleInstance::Claim claim() const { return m_claim; }
    // Answers later starts that it quits; after the answer numbered `endsAfter` (none: 0) it ends
    // as soon as its loop runs again.
    void quit(int endsAfter) {
        run([this, endsAfter] {
            m_instance->setQuitting([this, endsAfter] {
                if (++m_quittingAnswers == endsAfter)
                    QMetaObject::invokeMethod(&m_context, [this] { end(); }, Qt::QueuedConnection);
                return true;
            });
        });
    }
    int quittingAnswers() const { return m_quittingAnswers; }
    bool ended() {
        bool ended = false;
        run([&] { ended = m_instance == nullptr; });
        return ended;
    }
    // The activation tokens of the requests to show the window, in order (empty: none given).
    std::vector<QByteArray> shown() {
        const std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    void run(std::function<void()> work) {
        QMetaObject::invokeMethod(&m_context, std::move(work), Qt::BlockingQueuedConnection);
    }
    void end() {
        if (QThread::currentThread() != &m_thread)
            return run([this] { end(); });
        delete m_instance;
        m_instance = nullptr;
    }

    QThread m_thread;
    QObject m_context;
    SingleInstance *m_instance = nullptr;
    SingleInstance::Claim m_claim = SingleInstance::Claim::failed;
    std::mutex m_mutex;
    std::vector<QByteArray> m_shown;
    std::atomic<int> m_quittingAnswers = 0;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    QString name() const { return dir.filePath(QStringLiteral("Tarvik-instance")); }

    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, LaterStartsReachTheFirstAndAskItToShowItsWindow) {
    RunningInstance first(name());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    // The token of the launch goes along; one that is no token does not.
    const QByteArray tokens[] = {"kwin-3f2a_TIME123456", "", "two words", QByteArray(201, 'x'), "tab\tin"};
    for (const QByteArray &token : tokens) {
        SingleInstance later(name());
        EXPECT_EQ(later.claim(3000, 20'000, token), SingleInstance::Claim::another) << token.toStdString();
    }
    // A start that reads no answer in time (a busy machine) leaves its request to be read later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.shown().size() == std::size(tokens); }, 10'000));
    EXPECT_EQ(first.shown(), (std::vector<QByteArray>{"kwin-3f2a_TIME123456", "", "", "", ""}));
}

// A start while the first quits is not lost: it waits for the first to end and takes over; one
// that does not end in time leaves the start failed rather than two instances.
TEST_F(SingleInstanceTest, AStartWhileTheFirstQuitsWaitsAndTakesOver) {
    const struct {
        const char *what;
        bool ends;
        SingleInstance::Claim expected;
    } cases[] = {
        {"the first ends", true, SingleInstance::Claim::first},
        {"the first does not end in time", false, SingleInstance::Claim::failed},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("Tarvik-instance"));
        RunningInstance first(name);
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
        first.quit(test.ends ? 1 : 0);

        SingleInstance later(name);
        EXPECT_EQ(later.claim(3000, test.ends ? 20'000 : 300), test.expected);
        EXPECT_EQ(first.ended(), test.ends);
        EXPECT_TRUE(first.shown().empty()) << "a quitting instance shows nothing";
        EXPECT_TRUE(someoneListens(name)) << "the new instance, or the first that is still quitting";
    }
}

// A third start while a second waits, under the start lock, for the quitting first: it waits for
// the lock as long, and then reaches the second, which has become the instance.
TEST_F(SingleInstanceTest, AStartBehindOneWaitingForTheQuittingInstanceReachesTheNewOne) {
    RunningInstance first(name());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    first.quit(2); // it ends once the third start has heard that it quits

    // The second start, as in its own process; its thread runs no event loop, so once it is the
    // instance it reads no request (a start then takes its request as delivered).
    std::unique_ptr<SingleInstance> second;
    SingleInstance::Claim secondClaim = SingleInstance::Claim::failed;
    const std::unique_ptr<QThread> secondStart(QThread::create([&, main = QThread::currentThread()] {
        second = std::make_unique<SingleInstance>(name());
        secondClaim = second->claim(3000, 20'000);
        second->moveToThread(main);
    }));
    secondStart->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.quittingAnswers() == 1; }, 10'000)) << "the second is waiting";

    SingleInstance third(name());
    EXPECT_EQ(third.claim(200, 20'000), SingleInstance::Claim::another);
    EXPECT_EQ(first.quittingAnswers(), 2);
    EXPECT_TRUE(first.ended());
    ASSERT_TRUE(secondStart->wait(20'000));
    EXPECT_EQ(secondClaim, SingleInstance::Claim::first);
}

TEST_F(SingleInstanceTest, TheNameIsFreeAgainOnceTheInstanceEnds) {
    {
        SingleInstance first(name());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    }
    EXPECT_FALSE(QFileInfo::exists(name())) << "an orderly end removes the socket";
    SingleInstance next(name());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::first);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
    ASSERT_NO_FATAL_FAILURE(leaveSocketOfACrash(name()));

    RunningInstance restarted(name());
    ASSERT_EQ(restarted.claim(), SingleInstance::Claim::first);
    SingleInstance later(name());
    EXPECT_EQ(later.claim(), SingleInstance::Claim::another);
    EXPECT_TRUE(QTest::qWaitFor([&] { return restarted.shown().size() == 1; }, 10'000));
}

// Another start holds the start lock past the limit: it is about to listen, so this one never
// takes the name. It reaches an instance that listens already, and otherwise fails.
TEST_F(SingleInstanceTest, WithoutTheStartLockTheNameIsNeverTaken) {
    enum class Before { anInstance, aCrash, nothing };
    const struct {
        const char *what;
        Before before;
        SingleInstance::Claim expected;
    } cases[] = {
        {"a running instance", Before::anInstance, SingleInstance::Claim::another},
        {"a socket left by a crash", Before::aCrash, SingleInstance::Claim::failed},
        {"no socket", Before::nothing, SingleInstance::Claim::failed},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.what);
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("Tarvik-instance"));
        std::optional<RunningInstance> first;
        if (test.before == Before::anInstance) {
            first.emplace(name);
            ASSERT_EQ(first->claim(), SingleInstance::Claim::first);
        } else if (test.before == Before::aCrash) {
            ASSERT_NO_FATAL_FAILURE(leaveSocketOfACrash(name));
        }

        QLockFile otherStart(name + QStringLiteral(".lock"));
        ASSERT_TRUE(otherStart.tryLock(0));
        SingleInstance late(name);
        EXPECT_EQ(late.claim(200), test.expected);
        EXPECT_EQ(QFileInfo::exists(name), test.before != Before::nothing) << "the socket file is left alone";
        EXPECT_EQ(someoneListens(name), test.before == Before::anInstance) << "only the first listens";
        if (first) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return first->shown().size() == 1; }, 10'000));
        }
    }
}

TEST_F(SingleInstanceTest, ANameThatCannotBeTakenFails) {
    SingleInstance nowhere(dir.filePath(QStringLiteral("missing-folder/Tarvik-instance")));
    EXPECT_EQ(nowhere.claim(), SingleInstance::Claim::failed);
}

TEST(SingleInstanceName, LiesInTheUsersRuntimeFolderAndNamesTheProduct) {
    QTemporaryDir runtime;
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString name = SingleInstance::defaultServerName(QStringLiteral("Tarvik"));
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(name, runtime.filePath(QStringLiteral("Tarvik-instance")));
}

// Without a runtime folder the socket goes into a folder in the user's data folder that only the
// user may enter; one that cannot be made so gives no name, and no instance.
TEST(SingleInstanceName, WithoutARuntimeFolderLiesInAPrivateFolderOfTheUser) {
    QTemporaryDir data;
    const QString folder = data.filePath(QStringLiteral("Tarvik/instance"));
    const QString expected = QDir(folder).filePath(QStringLiteral("Tarvik-instance"));
    EXPECT_EQ(SingleInstance::serverNameIn({}, data.path(), QStringLiteral("Tarvik")), expected);
    EXPECT_EQ(folderMode(folder), mode_t(S_IFDIR | 0700));

    // Made open by someone: closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_EQ(SingleInstance::serverNameIn({}, data.path(), QStringLiteral("Tarvik")), expected);
    EXPECT_EQ(folderMode(folder), mode_t(S_IFDIR | 0700));

    // A link in the folder's place is not followed.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    const QString refused = SingleInstance::serverNameIn({}, data.path(), QStringLiteral("Tarvik"));
    EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    EXPECT_EQ(SingleInstance(refused).claim(), SingleInstance::Claim::failed);
}

} // namespace
