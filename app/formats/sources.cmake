target_sources(app_logic PRIVATE
  formats/format_logic.h formats/format_logic.cpp
)
