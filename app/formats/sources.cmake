target_sources(app PRIVATE
  formats/format_logic.h formats/format_logic.cpp
)
