target_sources(app PRIVATE
  api/downloader_api.h
  api/errors.h api/errors.cpp
  api/json.h
  api/tarvik_api.h api/tarvik_api.cpp
)
