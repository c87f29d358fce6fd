# The Formats page: the lookup, the rows to choose from and the download button.
target_sources(app_ui PRIVATE
  format_list_model.h format_list_model.cpp
  formats_backend.h formats_backend.cpp
)
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/FormatsScreen.qml
    qml/screens/formats/FormatsHeader.qml
    qml/screens/formats/FormatRow.qml
    qml/screens/formats/FormatsErrorView.qml
)
