# verified notes of finished files, and saving them without overwriting anything
target_sources(app_logic PRIVATE
  downloads/verified_files.h downloads/verified_files.cpp
  downloads/desktop_save.h downloads/desktop_save.cpp
)
