/*
 * Forwards to the preferences store; a failed write reaches the awaiting caller as an exception.
 */
#include "core/key_value_store.h"

#include "core/preferences.h"

QCoro::Task<std::optional<QString>> PreferencesKeyValueStore::read(QString key) {
    co_return m_store->text(key);
}

QCoro::Task<> PreferencesKeyValueStore::write(QString key, QString text) {
    co_await m_store->setText(key, text);
}
