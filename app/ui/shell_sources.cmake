# The root of the screens: the frame, the update gate, the tabs, the close question, and the
# helpers every screen shares.
target_sources(app_ui PRIVATE
  app_services_type.h
  message_center.h message_center.cpp
  dialog_center.h dialog_center.cpp
  downloader_app.h downloader_app.cpp
  screen_helpers.h screen_helpers.cpp
  screens_window.h screens_window.cpp
)
qt_target_qml_sources(app_ui
  QML_FILES
    qml/DesktopFrame.qml
    qml/AppShell.qml
    qml/NavigationBar.qml
    qml/UpdateRequiredScreen.qml
    qml/SnackBar.qml
    qml/ConfirmDialog.qml
)
