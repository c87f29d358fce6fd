target_sources(app_logic PRIVATE
  core/platform_bridge.h core/platform_bridge.cpp
  core/windows_files.h core/windows_files.cpp
  # Free of Qt (tests/windows builds them with the Windows toolchain alone); on other systems
  # only the name and path rules and diskFreeBytes are built.
  core/windows_names.h core/windows_names.cpp
  core/windows_shell.h core/windows_shell.cpp
  core/windows_free_space.h core/windows_free_space.cpp
  core/windows_known_folders.h core/windows_known_folders.cpp
)
if(NOT WIN32)
  target_sources(app_logic PRIVATE core/app_platform.h core/app_platform.cpp)
endif()
