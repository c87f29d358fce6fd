#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// What lets a running window come to the front when the user starts the program again: desktops
// that prevent focus stealing only raise a window for the launch the user asked for, which they
// name by a token that the later start hands to the running instance.

// The token of this start's launch, from what the desktop put in the environment: on Wayland its
// activation token, on X11 its startup id, on any other platform whichever there is. Read before
// the GUI application exists: on X11 it takes the startup id out of the environment. Empty when
// the launcher gave none, or none that SingleInstance::validActivationToken accepts.
QByteArray launchActivationToken(const QString &platformName, const QByteArray &xdgActivationToken,
                                 const QByteArray &startupId);

// The user's time of the launch that a startup id carries ("..._TIME<time>"), which X11 window
// managers weigh against the time of the window in front.
std::optional<std::uint32_t> startupIdTime(const QByteArray &startupId);

// The startup notification that ends the launch feedback (a busy cursor, a spinning entry) of
// `startupId`, cut into the 20-byte pieces of X11 client messages; the text ends with a zero byte.
std::vector<std::array<char, 20>> startupRemovalMessage(const QByteArray &startupId);
