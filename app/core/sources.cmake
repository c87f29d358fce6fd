target_sources(app PRIVATE
  core/debug_log.h core/debug_log.cpp
  core/key_value_store.h core/key_value_store.cpp
  core/preferences.h core/preferences.cpp
  core/app_services.h core/app_services.cpp
  core/app_main.h core/app_main.cpp
  downloads/private_storage.h downloads/private_storage.cpp
)
