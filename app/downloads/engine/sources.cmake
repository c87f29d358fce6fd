# the download engine: jobs, their history and the rules that move them from state to state
target_sources(app_logic PRIVATE
  downloads/engine/download_record.h downloads/engine/download_record.cpp
  downloads/engine/download_store.h downloads/engine/download_store.cpp
  downloads/engine/retry_policy.h downloads/engine/retry_policy.cpp
  downloads/engine/download_engine.h downloads/engine/download_engine.cpp
  downloads/engine/download_engine_run.cpp
  downloads/engine/download_engine_recovery.cpp
  downloads/engine/download_engine_actions.cpp
  downloads/engine/download_engine_startup.cpp
  downloads/engine/download_engine_transfer.cpp
)
