# The Formats page: the lookup, the rows to choose from and the download button.
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/FormatsScreen.qml
)
