target_sources(app_logic PRIVATE
  downloads/download_record.h downloads/download_record.cpp
  downloads/download_store.h downloads/download_store.cpp
  downloads/download_engine.h downloads/download_engine.cpp
  downloads/download_engine_run.cpp
  downloads/download_engine_recovery.cpp
  downloads/download_engine_actions.cpp
  downloads/download_engine_startup.cpp
  downloads/download_engine_transfer.cpp
)
