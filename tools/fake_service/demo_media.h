#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fake_service {

// The demo's committed media files (tools/fake_service/demo_media, remade by its `make`
// script), compiled into this library.

// The bytes of the file of that name ("demo-720p.mp4"); none when there is no such file.
std::optional<std::string> demoMediaFile(const std::string &name);
// Every file's name, sorted.
std::vector<std::string> demoMediaNames();
// "video/mp4", "video/webm", "audio/mpeg", "image/jpeg" by the name's extension;
// "application/octet-stream" for any other.
std::string mediaContentType(const std::string &name);

} // namespace fake_service
