#include "title_bar_filter.h"

#ifdef Q_OS_WIN

#include "windows_title_bar.h"

#include <QByteArray>

TitleBarFilter::TitleBarFilter(void *window) : m_window(window) {
    windows_host::applyTitleBarTheme(m_window);
}

bool TitleBarFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType == "windows_generic_MSG" && windows_host::isSystemColourChange(message, m_window))
        windows_host::applyTitleBarTheme(m_window);
    // Qt and the window see the message as well.
    return false;
}

#endif
