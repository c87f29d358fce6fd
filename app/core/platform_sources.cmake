target_sources(app_logic PRIVATE
  core/platform_bridge.h core/platform_bridge.cpp
  core/windows_files.h core/windows_files.cpp
  # Free of Qt; on other systems only their path rules and diskFreeBytes are built.
  core/windows_names.h core/windows_names.cpp
  core/windows_shell.h core/windows_shell.cpp
  core/windows_free_space.h core/windows_free_space.cpp
)
if(NOT WIN32)
  target_sources(app_logic PRIVATE core/app_platform.h core/app_platform.cpp)
endif()
