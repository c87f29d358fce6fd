target_sources(app PRIVATE
  downloads/file_transport.h downloads/file_transport.cpp
  downloads/retry_policy.h downloads/retry_policy.cpp
)
