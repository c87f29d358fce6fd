# The Downloads screen: every job as a card with its status, progress and actions.
target_sources(app_ui PRIVATE
  downloads_backend.h downloads_backend.cpp
)
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/DownloadsScreen.qml
    qml/screens/downloads/JobCard.qml
    qml/screens/downloads/JobCardButton.qml
)
