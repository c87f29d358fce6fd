#pragma once

// Names in the lookup answer that the client and the service agree on beyond the documented
// ones: the two lists inside "youtube_video_choices" and the map that carries further video
// qualities beside "video_formats". Both lists are read the same way.
namespace service_members {
inline constexpr const char *videoChoices = "youtube_video_choices";
inline constexpr const char *videoChoicesFirst = "muxed";
inline constexpr const char *videoChoicesSecond = "adaptive";
inline constexpr const char *mp3Choices = "youtube_mp3_choices";
inline constexpr const char *videoFormats = "video_formats";
inline constexpr const char *moreVideoFormats = "extra_video_formats";
inline constexpr const char *audioFormats = "audio_formats";
} // namespace service_members
