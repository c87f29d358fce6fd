target_sources(app_logic PRIVATE
  api/downloader_api.h
  api/models.h
  api/service_members.h
  api/error_kinds.h
  api/fixed_messages.h
  api/errors.h api/errors.cpp
  api/json.h
  api/json_reader.h api/json_reader.cpp
  api/off_thread.h
  api/service_requests.h api/service_requests.cpp
  api/service_rules.h
  api/tarvik_api.h api/tarvik_api.cpp
  api/tarvik_api_lookup.cpp
  api/tarvik_api_jobs.cpp
)
