#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class KeyValueStore;
class QThreadPool;

// The per-user preferences store on QSettings (registry on Windows, an INI file under the XDG
// config folder on Linux). Every value is read once at load into memory; reads answer from
// memory, writes update memory at once and are persisted in order on one worker thread.
class PreferencesStore {
public:
    // `file`: an INI file to use instead of the platform's default place (tests).
    static QCoro::Task<std::shared_ptr<PreferencesStore>> load(QString file = {});
    ~PreferencesStore();

    std::optional<bool> flag(const QString &key) const;
    std::optional<QString> text(const QString &key) const;

    // Finish when the store has accepted the value; fail with its error otherwise.
    QCoro::Task<> setFlag(QString key, bool value);
    QCoro::Task<> setText(QString key, QString value);

private:
    explicit PreferencesStore(QString file);
    QCoro::Task<> persist(QString key, QVariant value);

    QString m_file;
    QHash<QString, QVariant> m_values;
    std::unique_ptr<QThreadPool> m_writer;
};

// The app's typed view of the user's persistent choices. Observers are told through changed()
// when the history switch changes; the dismissals are read back by the screens that make them.
class AppPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keepHistory READ keepHistory NOTIFY changed)
    Q_PROPERTY(bool hideRecents READ hideRecents CONSTANT)
public:
    static inline const QString keepHistoryKey = QStringLiteral("keep_history");
    static inline const QString hideRecentsKey = QStringLiteral("hide_recents");
    static inline const QString dismissedNoticeKey = QStringLiteral("dismissed_notice");
    static inline const QString dismissedUpdateKey = QStringLiteral("dismissed_update");
    static inline const QString remoteConfigKey = QStringLiteral("remote_config_json");

    static QCoro::Task<std::unique_ptr<AppPreferences>> load(QString file = {});
    explicit AppPreferences(std::shared_ptr<PreferencesStore> store, QObject *parent = nullptr);

    bool keepHistory() const;
    QCoro::Task<> setKeepHistory(bool value);
    bool hideRecents() const;
    std::optional<QString> dismissedNoticeId() const;
    QCoro::Task<> dismissNotice(QString id);
    std::optional<QString> dismissedUpdate() const;
    QCoro::Task<> dismissUpdate(QString version);

    // A new store over the same values at every call.
    std::shared_ptr<KeyValueStore> publicCache() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _set(QString key, bool value);

    std::shared_ptr<PreferencesStore> m_store;
};
