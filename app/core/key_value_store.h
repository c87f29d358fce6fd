#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class PreferencesStore;

// A small persistent text store; the remote configuration cache uses it without knowing where
// the texts live.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Fails with the store's error when it cannot accept the text.
    virtual QCoro::Task<> write(QString key, QString text) = 0;
};

// KeyValueStore over the user's preferences; shares their namespace and holds nothing else.
class PreferencesKeyValueStore final : public KeyValueStore {
public:
    explicit PreferencesKeyValueStore(std::shared_ptr<PreferencesStore> store) : m_store(std::move(store)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString text) override;

private:
    std::shared_ptr<PreferencesStore> m_store;
};
