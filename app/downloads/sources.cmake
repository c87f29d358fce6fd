target_sources(app PRIVATE
  downloads/download_record.h downloads/download_record.cpp
  downloads/download_store.h downloads/download_store.cpp
)
