target_sources(app_logic PRIVATE
  brand/brand_config.h brand/brand_config.cpp
)
