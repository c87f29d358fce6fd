// What a later start hands to the running window so that the desktop lets it come to the front:
// the token of its launch for the platform it runs on, the user's time in an X11 startup id, and
// the startup notification that ends the launch feedback.

#include "activation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ActivationToken, IsTheLaunchersTokenForThePlatform) {
    const struct {
        const char *platform;
        QByteArray xdg;
        QByteArray startupId;
        QByteArray expected;
    } rows[] = {
        {"wayland", "b7c1f0e2-kwin", "kde_TIME1", "b7c1f0e2-kwin"},
        {"wayland", "", "kde_TIME1", ""},
        {"xcb", "b7c1f0e2-kwin", "xfce4-panel/|usr|bin|tarvik/1234-0-host_TIME77", "xfce4-panel/|usr|bin|tarvik/1234-0-host_TIME77"},
        {"xcb", "b7c1f0e2-kwin", "", ""},
        {"offscreen", "", "kde_TIME1", "kde_TIME1"},
        {"offscreen", "tok", "kde_TIME1", "tok"},
        // Not a token: a space, a line break, a character beyond ASCII, one too long.
        {"wayland", "two words", "", ""},
        {"xcb", "", "id\nshow", ""},
        {"xcb", "", "caf\xC3\xA9", ""},
        {"offscreen", QByteArray(201, 'x'), "ok_TIME5", "ok_TIME5"},
        {"xcb", "", QByteArray(200, 'x'), QByteArray(200, 'x')},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(launchActivationToken(QString::fromLatin1(row.platform), row.xdg, row.startupId), row.expected)
            << row.platform << " " << row.xdg.toStdString() << " " << row.startupId.toStdString();
    }
}

TEST(ActivationToken, CarriesTheLaunchTimeInAStartupId) {
    const struct {
        QByteArray startupId;
        std::optional<std::uint32_t> time;
    } rows[] = {
        {"kwin-1234-5678-host_TIME1234567", 1234567u},
        {"a_TIME1_TIME42", 42u},
        {"a_TIME4294967295", 4294967295u},
        {"a_TIME4294967296", std::nullopt},
        {"a_TIME0", std::nullopt},
        {"a_TIME12x", std::nullopt},
        {"a_TIME", std::nullopt},
        {"b7c1f0e2-kwin", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(startupIdTime(row.startupId), row.time) << row.startupId.toStdString();
}

// The pieces joined are the message and its ending zero byte, the rest of the last piece zeros.
TEST(ActivationToken, EndsTheLaunchFeedbackInPiecesOfTwentyBytes) {
    const struct {
        QByteArray startupId;
        std::string text;
    } rows[] = {
        {"a", "remove: ID=a"},
        {"kwin-1234-5678-host_TIME1234567", "remove: ID=kwin-1234-5678-host_TIME1234567"},
        {"q\"b\\", "remove: ID=q\\\"b\\\\"},
        {"123456789", "remove: ID=123456789"}, // 20 bytes and the zero: two pieces
        {"12345678", "remove: ID=12345678"},   // 19 bytes and the zero: one piece
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const auto pieces = startupRemovalMessage(row.startupId);
        ASSERT_EQ(pieces.size(), row.text.size() / 20 + 1);
        std::string joined;
        for (const auto &piece : pieces)
            joined.append(piece.data(), piece.size());
        EXPECT_EQ(joined.substr(0, row.text.size()), row.text);
        EXPECT_EQ(joined.substr(row.text.size()), std::string(joined.size() - row.text.size(), '\0'));
    }
}

} // namespace
