/*
 * Serves the formats as a flat list, with the selection kept beside them as a row number.
 * setChoices() replaces the rows as a whole, and setSelectedRef() then turns a reference into a
 * row and reports only the rows whose mark changed.
 */
#include "ui/format_list_model.h"

FormatListModel::FormatListModel(QObject *parent) : QAbstractListModel(parent) {}

int FormatListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant FormatListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const FormatChoice &choice = m_choices[static_cast<size_t>(index.row())];
    switch (role) {
    case TitleRole:
        return choice.title();
    case BadgeRole:
        return choice.badge;
    case SizeTextRole:
        return choice.sizeBytes ? formatSize(choice) : unknownSizeText();
    case SelectedRole:
        return index.row() == m_selected;
    case RefRole:
        return choice.ref;
    default:
        return {};
    }
}

QHash<int, QByteArray> FormatListModel::roleNames() const {
    return {{TitleRole, "title"},
            {BadgeRole, "badge"},
            {SizeTextRole, "sizeText"},
            {SelectedRole, "selected"},
            {RefRole, "ref"}};
}

void FormatListModel::setChoices(std::vector<FormatChoice> choices) {
    // The old number would mark an unrelated row in the new list. Replacing 5 rows by 3 is
    // reported as removing 0 to 4 and inserting 0 to 2; an empty side is skipped, since its range
    // would end at -1.
    m_selected = -1;
    if (!m_choices.empty()) {
        beginRemoveRows({}, 0, count() - 1);
        m_choices.clear();
        endRemoveRows();
    }
    if (!choices.empty()) {
        beginInsertRows({}, 0, static_cast<int>(choices.size()) - 1);
        m_choices = std::move(choices);
        endInsertRows();
    }
    Q_EMIT countChanged();
}

int FormatListModel::rowOf(const QString &ref) const {
    // An empty reference means no selection, so it must not match a choice whose own reference is
    // empty.
    if (ref.isEmpty())
        return -1;
    for (size_t row = 0; row < m_choices.size(); ++row) {
        if (m_choices[row].ref == ref)
            return static_cast<int>(row);
    }
    return -1;
}

void FormatListModel::setSelectedRef(const QString &ref) {
    const int row = rowOf(ref);
    if (row == m_selected)
        return;
    // The new row is stored before either signal, so a view that calls data() in response reads
    // the new marks. Either row may be -1, which _rowChanged() ignores.
    const int previous = std::exchange(m_selected, row);
    _rowChanged(previous);
    _rowChanged(row);
}

void FormatListModel::_rowChanged(int row) {
    if (row < 0)
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {SelectedRole});
}
