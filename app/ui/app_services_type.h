#pragma once

#include "core/app_services.h"

#include <QObject>
#include <QtQml/qqml.h>

// The services as a QML type: Main.qml receives them as a required property.
struct AppServicesForeign {
    Q_GADGET
    QML_FOREIGN(AppServices)
    QML_NAMED_ELEMENT(AppServices)
    QML_UNCREATABLE("The app builds its services once at start.")
};
