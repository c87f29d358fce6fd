target_sources(app_logic PRIVATE
  downloads/partial_store.h downloads/partial_store.cpp
  downloads/capturing_storage.h downloads/capturing_storage.cpp
)
