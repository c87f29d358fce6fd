/*
 * Lets GoogleTest print a RemoteConfig field by field when a comparison fails.
 */
#pragma once

#include "remote_config/remote_config.h"

#include <ostream>

// Readable failure output for configurations.
inline void PrintTo(const RemoteConfig &config, std::ostream *out) {
    // Absent is printed without quotes, so it can be told from a value that is present but empty,
    // which prints as two quotes.
    const auto text = [](const std::optional<QString> &value) {
        return value ? '"' + value->toStdString() + '"' : std::string("absent");
    };
    *out << "{latest " << text(config.latestVersion) << ", min " << text(config.minVersion) << ", update url "
         << text(config.updateUrl) << ", notice ";
    if (config.notice) {
        *out << "{id \"" << config.notice->id.toStdString() << "\", text \"" << config.notice->text.toStdString()
             << "\", url " << text(config.notice->url) << '}';
    } else {
        *out << "absent";
    }
    *out << '}';
}
