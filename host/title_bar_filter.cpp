#include "title_bar_filter.h"

#ifdef Q_OS_WIN

#include <QByteArray>

TitleBarFilter::TitleBarFilter(void *window) : m_window(window), m_mode(window) {
    m_mode.follow();
}

bool TitleBarFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType == "windows_generic_MSG" && windows_host::isSystemColourChange(message, m_window))
        m_mode.follow();
    // Qt and the window see the message as well.
    return false;
}

#endif
