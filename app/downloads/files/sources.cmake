# finished files: their names, verified notes, the app's private folder and saving into
# Downloads without overwriting anything
target_sources(app_logic PRIVATE
  downloads/files/path_part.h downloads/files/folder_lookup.h
  downloads/files/private_storage.h downloads/files/private_storage.cpp
  downloads/files/verified_files.h downloads/files/verified_files.cpp
  downloads/files/desktop_save.h downloads/files/desktop_save.cpp
)
