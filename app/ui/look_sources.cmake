# Theme, icons, shared widgets and the thumbnail image provider.
target_sources(app_ui PRIVATE
  theme.h theme.cpp
  thumbnail_image.h thumbnail_image.cpp
  thumbnail_job.h thumbnail_job.cpp
  thumbnail_provider.h thumbnail_provider.cpp
)

set(_look_icons
  home download settings)
set(_look_icon_files)
foreach(icon IN LISTS _look_icons)
  list(APPEND _look_icon_files icons/${icon}_outlined.svg icons/${icon}_filled.svg)
endforeach()
foreach(icon system_update browser_updated movie info close error content_paste open_in_new history pause
             play_arrow refresh delete folder_open cancel check_circle radio_button_checked
             radio_button_unchecked arrow_back)
  list(APPEND _look_icon_files icons/${icon}_outlined.svg)
endforeach()

qt_target_qml_sources(app_ui
  QML_FILES
    qml/widgets/AppIcon.qml
    qml/widgets/FilledButton.qml
    qml/widgets/OutlinedButton.qml
    qml/widgets/TextButton.qml
    qml/widgets/IconButton.qml
    qml/widgets/FocusRing.qml
    qml/widgets/ButtonLabel.qml
    qml/widgets/Card.qml
    qml/widgets/ProgressLine.qml
    qml/widgets/Pill.qml
    qml/widgets/Thumbnail.qml
    qml/widgets/AppTextField.qml
  RESOURCES ${_look_icon_files}
)
