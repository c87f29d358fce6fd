/*
 * Gives tests a way to read Qt's log output, to write and read whole files, and to run a
 * parameterised test over unsafe path parts.
 */
#pragma once

// Small helpers shared by the file transport's tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace file_testing {

// Collects the debug lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // The lines are shared by all captures, so those of an earlier one are dropped first.
        // Captures should not overlap: a second would empty the first one's lines.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    bool has(const QString &start) const {
        for (const QString &line : std::as_const(s_lines))
            if (line.startsWith(start))
                return true;
        return false;
    }
    const QStringList &lines() const { return s_lines; }

private:
    // The message type is ignored, so warnings are collected too, and nothing is passed on to the
    // previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &line) { s_lines.append(line); }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this helper;
// the calling test goes on.
inline void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Ids and names that are no single path part: each would name another place, or none.
struct UnsafePart {
    const char *label;
    const char *text;
    friend void PrintTo(const UnsafePart &part, std::ostream *os) { *os << part.label; }
};

inline constexpr UnsafePart unsafePathParts[] = {
    {"empty", ""}, {"dot", "."}, {"dotDot", ".."}, {"slash", "a/b"}, {"backslash", "a\\b"},
};

// The label and not the text, as gtest does not accept names such as "a/b" or an empty one.
inline std::string unsafePartLabel(const testing::TestParamInfo<UnsafePart> &info) {
    return info.param.label;
}

// A file that cannot be opened reads like an empty one.
inline QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace file_testing
