/*
 * Keeps the preferences in a memory table that is filled once by load, and saves changes through
 * QSettings on a one-thread pool. AppPreferences gives fixed keys typed getters and setters over a
 * shared PreferencesStore. A change runs from a setter through setFlag or setText to persist,
 * which updates memory, awaits the disk and throws if the disk refuses. The worker lambdas get
 * copies of what they need and never touch the table, so it has no lock.
 */
#include "core/preferences.h"

#include "core/key_value_store.h"

#include <QCoroFuture>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace {

std::unique_ptr<QSettings> openSettings(const QString &file) {
    // Named explicitly, so the place does not depend on what the host told Qt about the app.
    if (file.isEmpty())
        return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Tarvik"), QStringLiteral("Tarvik"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Call it only with a failed status: anything but AccessError, NoError included, reads as a
// damaged file.
QString settingsError(QSettings::Status status) {
    return status == QSettings::AccessError ? QStringLiteral("the preferences could not be written")
                                            : QStringLiteral("the preferences file is damaged");
}

} // namespace

PreferencesStore::PreferencesStore(QString file) : m_file(std::move(file)), m_writer(std::make_unique<QThreadPool>()) {
    m_writer->setMaxThreadCount(1); // one thread: writes reach the disk in the order made
}

PreferencesStore::~PreferencesStore() {
    // Blocks until the queued writes have run, so a value already in memory still gets its turn at
    // the disk.
    m_writer->waitForDone();
}

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesStore::load(QString file) {
    std::shared_ptr<PreferencesStore> store(new PreferencesStore(file));
    auto reading = QtConcurrent::run(store->m_writer.get(), [file] {
        QHash<QString, QVariant> values;
        const auto settings = openSettings(file);
        for (const QString &key : settings->allKeys())
            values.insert(key, settings->value(key));
        return values;
    });
    // The store is handed out only after the table is filled, so no caller sees it half loaded.
    store->m_values = co_await reading;
    co_return store;
}

std::optional<bool> PreferencesStore::flag(const QString &key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    // INI files give booleans back as the texts "true" and "false".
    if (it->typeId() == QMetaType::Bool)
        return it->toBool();
    const QString text = it->toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt; // a value of another type reads as absent
}

std::optional<QString> PreferencesStore::text(const QString &key) const {
    const auto it = m_values.constFind(key);
    // A string list also claims to convert to a string, so it is turned away by its type.
    // QSettings can return one for an unquoted INI value with commas, such as a,b.
    if (it == m_values.cend() || !it->canConvert<QString>() || it->typeId() == QMetaType::QStringList)
        return std::nullopt;
    return it->toString();
}

QCoro::Task<> PreferencesStore::setFlag(QString key, bool value) {
    co_await persist(std::move(key), value);
}

QCoro::Task<> PreferencesStore::setText(QString key, QString value) {
    co_await persist(std::move(key), value);
}

QCoro::Task<> PreferencesStore::persist(QString key, QVariant value) {
    // Keeps "absent" apart from any value, so that undoing can remove a new key instead of leaving
    // an empty entry behind.
    const std::optional<QVariant> before =
        m_values.contains(key) ? std::optional<QVariant>(m_values.value(key)) : std::nullopt;
    m_values.insert(key, value);
    auto writing = QtConcurrent::run(m_writer.get(), [file = m_file, key, value] {
        const auto settings = openSettings(file);
        settings->setValue(key, value);
        // Forces the write out now; without it, status() could be asked before the disk had a
        // chance to refuse.
        settings->sync();
        return settings->status() == QSettings::NoError ? QString() : settingsError(settings->status());
    });
    const QString error = co_await writing;
    if (error.isEmpty())
        co_return;
    // The disk refused it: memory goes back to what the disk holds, unless a later write to the
    // same key has replaced the value meanwhile.
    if (m_values.value(key) == value) {
        if (before)
            m_values.insert(key, *before);
        else
            m_values.remove(key);
    }
    // Thrown even when a later value was kept in memory: this caller's own write did fail.
    throw std::runtime_error(error.toStdString());
}

QCoro::Task<std::unique_ptr<AppPreferences>> AppPreferences::load(QString file) {
    auto store = co_await PreferencesStore::load(std::move(file));
    co_return std::make_unique<AppPreferences>(std::move(store));
}

AppPreferences::AppPreferences(std::shared_ptr<PreferencesStore> store, QObject *parent)
    : QObject(parent), m_store(std::move(store)) {}

bool AppPreferences::keepHistory() const {
    // True when the key is absent or holds something that is not a boolean.
    return m_store->flag(keepHistoryKey).value_or(true);
}

QCoro::Task<> AppPreferences::setKeepHistory(bool value) {
    co_await _set(keepHistoryKey, value);
}

QCoro::Task<> AppPreferences::_set(QString key, bool value) {
    co_await m_store->setFlag(std::move(key), value);
    // Reached only once the disk has accepted the value; a failed write leaves by exception above,
    // without a signal. The getter already answers the new value while the write is pending.
    Q_EMIT changed();
}

bool AppPreferences::hideRecents() const {
    return m_store->flag(hideRecentsKey).value_or(true);
}

std::optional<QString> AppPreferences::dismissedNoticeId() const {
    return m_store->text(dismissedNoticeKey);
}

// One key holds one id, so dismissing another notice replaces the earlier one.
QCoro::Task<> AppPreferences::dismissNotice(QString id) {
    co_await m_store->setText(dismissedNoticeKey, std::move(id));
}

std::optional<QString> AppPreferences::dismissedUpdate() const {
    return m_store->text(dismissedUpdateKey);
}

QCoro::Task<> AppPreferences::dismissUpdate(QString version) {
    co_await m_store->setText(dismissedUpdateKey, std::move(version));
}

std::shared_ptr<KeyValueStore> AppPreferences::publicCache() const {
    // The wrapper shares ownership of the store, so it works on after this object is gone, and a
    // text written through it is visible to the getters at once.
    return std::make_shared<PreferencesKeyValueStore>(m_store);
}
