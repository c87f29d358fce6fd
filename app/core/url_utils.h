#pragma once

#include <QString>

#include <optional>

// The web link a user means in typed, pasted or dropped text: the first http(s) link, without
// the punctuation that closes the sentence around it, exactly as it stood in the text. None
// when there is no such link or it names no host.
std::optional<QString> extractUrl(const QString &text);
