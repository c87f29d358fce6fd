#include "main_window.h"

#include <QPainter>

MainWindow::MainWindow(QColor background) : m_background(background) {
    resize(960, 640);
}

void MainWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), m_background);
}
