target_sources(app_logic PRIVATE
  core/debug_log.h core/debug_log.cpp
  core/key_value_store.h core/key_value_store.cpp
  core/preferences.h core/preferences.cpp
  core/app_services.h core/app_services.cpp
  core/url_utils.h core/url_utils.cpp
)
