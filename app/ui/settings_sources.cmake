# The Settings screen: the history switch, the update check, the links and clearing the history.
target_sources(app_ui PRIVATE
  settings_backend.h settings_backend.cpp
)
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/SettingsScreen.qml
    qml/screens/settings/SettingsDivider.qml
    qml/screens/settings/SettingsPrivacySection.qml
    qml/screens/settings/SettingsRow.qml
    qml/screens/settings/SettingsUpdateCheckTile.qml
)
