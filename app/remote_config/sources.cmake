target_sources(app_logic PRIVATE
  remote_config/remote_config.h remote_config/remote_config.cpp
  remote_config/remote_config_service.h remote_config/remote_config_service.cpp
)
