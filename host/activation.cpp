/*
 * Handles launch tokens as plain bytes: one function picks the token that fits the platform, one
 * reads the user's time out of a startup id, one cuts the removal text into message pieces. They
 * share no state, and the caller passes in what it read from the environment.
 */
#include "activation.h"

#include "single_instance.h"

#include <algorithm>
#include <limits>

QByteArray launchActivationToken(const QString &platformName, const QByteArray &xdgActivationToken,
                                 const QByteArray &startupId) {
    const auto valid = [](const QByteArray &token) {
        return SingleInstance::validActivationToken(token) ? token : QByteArray();
    };
    if (platformName == QLatin1String("wayland"))
        return valid(xdgActivationToken);
    if (platformName == QLatin1String("xcb"))
        return valid(startupId);
    // A token that fails validation counts as absent, so the startup id still gets its turn.
    const QByteArray xdg = valid(xdgActivationToken);
    return xdg.isEmpty() ? valid(startupId) : xdg;
}

std::optional<std::uint32_t> startupIdTime(const QByteArray &startupId) {
    // The last mark counts, as the text before it may contain the same word: "a_TIME1_TIME25"
    // gives 25.
    const qsizetype mark = startupId.lastIndexOf("_TIME");
    if (mark < 0)
        return std::nullopt;
    const QByteArray digits = startupId.sliced(mark + 5);
    // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit
    // conversion below. Signs and spaces are refused here too.
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const qulonglong time = digits.toULongLong();
    // X11 times are 32 bits; 0 means "now", which is no user time.
    if (time == 0 || time > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::uint32_t(time);
}

std::vector<std::array<char, 20>> startupRemovalMessage(const QByteArray &startupId) {
    // A value is one word: quotes and backslashes in it are escaped with a backslash.
    QByteArray text("remove: ID=");
    for (const char c : startupId) {
        if (c == '"' || c == '\\' || c == ' ')
            text += '\\';
        text += c;
    }
    text += '\0';
    std::vector<std::array<char, 20>> pieces;
    // The final piece is padded with zeros. A plain 8-character id makes 11 + 8 + 1 = 20 bytes,
    // one full piece; a ninth character pushes the closing zero into a second piece.
    for (qsizetype at = 0; at < text.size(); at += 20) {
        std::array<char, 20> piece{};
        const qsizetype length = std::min<qsizetype>(20, text.size() - at);
        std::copy_n(text.constData() + at, length, piece.begin());
        pieces.push_back(piece);
    }
    return pieces;
}
