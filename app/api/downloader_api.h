#pragma once

// How the engine and the screens use the web service; TarvikApi is its one implementation.
class DownloaderApi {
public:
    virtual ~DownloaderApi() = 0;
};

inline DownloaderApi::~DownloaderApi() = default;
