#pragma once

#include "formats/format_logic.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

// The rows of the Formats page: one per normalised format, with at most one selected. Filled
// once when the lookup answers; a selection change touches only the two rows concerned, so a
// long list keeps its delegates.
class FormatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Formats page's backend owns its list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        BadgeRole,
        SizeTextRole,
        SelectedRole,
        RefRole,
    };
    Q_ENUM(Role)

    explicit FormatListModel(QObject *parent = nullptr);

    static QString unknownSizeText() { return QStringLiteral("Size unknown"); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_choices.size()); }
    // Replaces the rows; the selection is dropped.
    void setChoices(std::vector<FormatChoice> choices);
    const std::vector<FormatChoice> &choices() const { return m_choices; }
    // The first row whose reference is `ref`, or -1.
    int rowOf(const QString &ref) const;
    // Marks the first row with `ref` as the selected one (none for an unknown or empty ref).
    void setSelectedRef(const QString &ref);
    int selectedRow() const { return m_selected; }

Q_SIGNALS:
    void countChanged();

private:
    void _rowChanged(int row);

    std::vector<FormatChoice> m_choices;
    int m_selected = -1;
};
