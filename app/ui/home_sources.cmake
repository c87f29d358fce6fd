# The Home screen: the link field, the banners and the recent downloads.
target_sources(app_ui PRIVATE
  home_backend.h home_backend.cpp
)
qt_target_qml_sources(app_ui
  QML_FILES
    qml/screens/HomeScreen.qml
    qml/screens/home/HomeBanners.qml
    qml/screens/home/HomeBannerCard.qml
    qml/screens/home/HomeRecentDownloads.qml
    qml/screens/home/HomeRecentTile.qml
)
