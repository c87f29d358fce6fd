# The Home screen: the link field, the banners and the recent downloads.
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/HomeScreen.qml
)
