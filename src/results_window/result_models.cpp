/*
 * Table models behind the results window. LaunchListModel shows launches, those of the current
 * program run at the top and earlier ones after them; BatchTableModel shows one launch's batch
 * results, one row per result or one row per group from groupResults, filtered by state. Both keep
 * copies of what they are handed and answer Qt's data calls from those copies. serversText and
 * durationText format cells that the window also uses.
 */
#include "result_models.h"

#include <QFont>
#include <QLocale>

#include "common/date_time_format.h"
#include "runs/name_ranges.h"

namespace {

// RunLater, and any value outside the three cases, falls through to "Run Later".
QString modeText(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::Normal:
            return QStringLiteral("normal");
        case LaunchMode::Spawn:
            return QStringLiteral("Spawn Mode");
        case LaunchMode::RunLater:
            break;
    }
    return QStringLiteral("Run Later");
}

}  // namespace

QString serversText(const BatchResult& result) {
    // One server shows its name; any other count shows as a number, e.g. 5 gives "5 servers".
    if (result.serverCount == 1)
        return result.servers().value(0);
    return QStringLiteral("%1 servers").arg(result.serverCount);
}

QString durationText(const QDateTime& from, const QDateTime& to) {
    if (!from.isValid() || !to.isValid())
        return QString();
    // A `to` earlier than `from` counts as 0 s.
    const qint64 ms = std::max<qint64>(0, from.msecsTo(to));
    // Under a minute: tenths in the locale's form, e.g. 12,345 ms gives "12.3 s" in an English
    // locale.
    if (ms < 60 * 1000)
        return QStringLiteral("%1 s").arg(QLocale().toString(ms / 1000.0, 'f', 1));
    const qint64 s = ms / 1000;
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    // E.g. 3,725 s: 3725 / 3600 = 1 h and 3725 / 60 % 60 = 2 min, giving "1 h 2 min"; the seconds
    // are dropped.
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

int LaunchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(launches_.size());
}

int LaunchListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant LaunchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by the column enum, so the names keep its order.
    static const char* const names[Columns] = {"Started", "Mode", "Servers", "States",
                                               "Launched by"};
    return QString::fromLatin1(names[section]);
}

QVariant LaunchListModel::data(const QModelIndex& index, int role) const {
    const LaunchResult& launch = launches_[index.row()];
    // Number 0 marks a launch kept from an earlier program run; the Launched column says "earlier"
    // for it.
    if (role == Qt::ToolTipRole && launch.number == 0)
        return QStringLiteral("Launched by an earlier run of Corvane; kept in the history.");
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case Started:
            return formatLogDateTime(QLocale(), launch.started);
        case Mode:
            return modeText(launch.mode);
        case Servers:
            return QString::number(launch.servers);
        case States:
            return launch.stopReason.isEmpty()
                       ? launch.summary()
                       : launch.summary() + QStringLiteral("; ") + launch.stopReason;
        case Launched:
            return launch.number > 0 ? QStringLiteral("this run") : QStringLiteral("earlier");
    }
    return {};
}

void LaunchListModel::setCurrent(const QList<LaunchResult>& launches) {
    // Current launches come newest first and fill rows 0 to current_ - 1, so new ones go in at the
    // top. E.g. 3 shown and 5 given: added = 2, rows 0 and 1 are inserted and copied from
    // launches[0] and launches[1], and rows 2 to 4 are compared below.
    const qsizetype added = launches.size() - current_;
    if (added > 0) {
        beginInsertRows({}, 0, static_cast<int>(added - 1));
        // Placeholders go in first and are overwritten inside the insert bracket, so views see the
        // new rows appear at the top already filled.
        launches_.insert(0, added, LaunchResult{});
        current_ = launches.size();
        std::copy(launches.begin(), launches.begin() + added, launches_.begin());
        endInsertRows();
    }
    for (qsizetype row = added > 0 ? added : 0; row < launches.size(); ++row) {
        LaunchResult& shown = launches_[row];
        // A row is rewritten, and its change announced, only when its counts, batch state, start
        // time or history id differ from those shown.
        if (std::equal(std::begin(shown.counts), std::end(shown.counts),
                       std::begin(launches[row].counts)) &&
            shown.batchState.kind == launches[row].batchState.kind &&
            shown.batchState.exitStatus == launches[row].batchState.exitStatus &&
            shown.started == launches[row].started && shown.historyId == launches[row].historyId)
            continue;
        shown = launches[row];
        emit dataChanged(index(static_cast<int>(row), 0),
                         index(static_cast<int>(row), Columns - 1));
    }
}

void LaunchListModel::setEarlier(const QList<LaunchResult>& launches) {
    beginResetModel();
    // The current rows stay as they are; every earlier row is replaced, under a model reset.
    launches_.resize(current_);
    launches_ += launches;
    endResetModel();
}

int BatchTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BatchTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant BatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[Columns] = {"Servers",     "Count",    "State",
                                               "Exit status", "Duration", "Last line"};
    return QString::fromLatin1(names[section]);
}

QVariant BatchTableModel::data(const QModelIndex& index, int role) const {
    const Row& row = rows_[index.row()];
    // A row reads its state, exit status, duration and last line from its first member.
    const BatchResult& first = results_[row.members.front()];
    if (role == Qt::ToolTipRole && index.column() == Servers) {
        if (grouped_)
            return row.names;
        if (first.serverCount > 1) {
            return QStringLiteral(
                "One batch file for all of its servers, with one exit status: when it fails, "
                "Retry failed takes all of its servers.");
        }
        return {};
    }
    // The wave shows only for an ungrouped row whose wave is above 0.
    if (role == Qt::ToolTipRole && index.column() == State && first.wave > 0 && !grouped_)
        return QStringLiteral("Wave %1").arg(first.wave);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case Servers:
            return grouped_ ? row.shownNames : serversText(first);
        case Count:
            return QString::number(row.servers);
        case State:
            return first.state.text();
        case Exit:
            return first.state.kind == RunState::Exited ? QString::number(first.state.exitStatus)
                                                        : QString();
        case Duration:
            // A row standing for several results shows no single duration.
            if (row.members.size() > 1)
                return QString();
            return durationText(first.started,
                                first.state.kind == RunState::Running ? now_ : first.ended);
        case LastLine:
            return first.lastLine;
    }
    return {};
}

void BatchTableModel::setResults(QList<BatchResult> results, const QDateTime& now) {
    now_ = now;
    // When the count and each result's state kind, exit status and digest match those shown, the
    // rows are kept and all cells are redrawn in place, which keeps the view's selection; any
    // difference rebuilds the rows under a model reset.
    bool sameRows = results.size() == results_.size();
    for (qsizetype i = 0; sameRows && i < results.size(); ++i) {
        const RunState& was = results_[i].state;
        const RunState& is = results[i].state;
        sameRows = was.kind == is.kind && was.exitStatus == is.exitStatus &&
                   results_[i].digest == results[i].digest;
    }
    results_ = std::move(results);
    if (sameRows) {
        // With no rows there is no range to announce.
        if (!rows_.isEmpty())
            emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size() - 1), Columns - 1));
        return;
    }
    beginResetModel();
    rebuild();
    endResetModel();
}

void BatchTableModel::setFilter(ResultFilter filter) {
    beginResetModel();
    filter_ = filter;
    rebuild();
    endResetModel();
}

void BatchTableModel::setGrouped(bool grouped) {
    beginResetModel();
    grouped_ = grouped;
    rebuild();
    endResetModel();
}

void BatchTableModel::rebuild() {
    rows_.clear();
    // Ungrouped rows carry one member and empty names, since the Servers cell then comes from
    // serversText.
    if (!grouped_) {
        for (qsizetype i = 0; i < results_.size(); ++i) {
            if (passes(filter_, results_[i].state))
                rows_.append(Row{{i}, results_[i].serverCount, QString(), QString()});
        }
        return;
    }
    for (ResultGroup& group : groupResults(results_)) {
        // A group passes or fails the filter by the state of its first member.
        if (!passes(filter_, results_[group.members.front()].state))
            continue;
        QStringList names;
        for (qsizetype member : group.members)
            names += results_[member].servers();
        Row row{std::move(group.members), group.servers, foldServerNames(names), QString()};
        // A cell shows the beginning of a long list; its tooltip and Copy servers give all.
        constexpr qsizetype kShownChars = 200;
        // E.g. a 350-character name list shows its first 200 characters and an ellipsis.
        row.shownNames = row.names.size() <= kShownChars
                             ? row.names
                             : row.names.left(kShownChars) + QStringLiteral("\u2026");
        rows_.append(std::move(row));
    }
}

// A linear search over the rows; -1 when the place is filtered out or in no row.
int BatchTableModel::rowOf(qsizetype place) const {
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row].members.contains(place))
            return row;
    }
    return -1;
}

// The servers of every row the filter lets through, row by row, all members of a group included.
QStringList BatchTableModel::shownServers() const {
    QStringList servers;
    for (const Row& row : rows_) {
        for (qsizetype member : row.members)
            servers += results_[member].servers();
    }
    return servers;
}

ResultGroup BatchTableModel::largestGroup() const {
    const QList<ResultGroup> groups = groupResults(results_);
    // Grouped over all results, filtered or not; the first group groupResults gives is taken as
    // the largest, and an empty ResultGroup stands for none.
    return groups.isEmpty() ? ResultGroup{} : groups.front();
}
