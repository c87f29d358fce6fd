target_sources(app PRIVATE
  brand/brand_config.h brand/brand_config.cpp
)
