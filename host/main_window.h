#pragma once

#include <QColor>
#include <QRasterWindow>

// The app's one top-level window. For now it only paints the app's background; the screens
// will be shown in it.
class MainWindow : public QRasterWindow {
    Q_OBJECT
public:
    explicit MainWindow(QColor background);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background;
};
