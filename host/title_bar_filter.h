#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "windows_title_bar.h"

#include <QAbstractNativeEventFilter>

// Keeps the main window's title bar in the system's app mode while the program runs: applied
// once at once, and again whenever the system's colours or settings change.
class TitleBarFilter : public QAbstractNativeEventFilter {
public:
    explicit TitleBarFilter(void *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void *m_window;
    windows_host::TitleBarMode m_mode;
};

#endif
