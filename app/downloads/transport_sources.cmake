target_sources(app_logic PRIVATE
  downloads/file_transport.h downloads/file_transport.cpp
  downloads/retry_policy.h downloads/retry_policy.cpp
  downloads/background_transport.h downloads/background_transport.cpp
  downloads/background_transport_tasks.cpp
  downloads/background_transport_files.cpp
)
