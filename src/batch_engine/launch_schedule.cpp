/*
 * Parses the wave sizes and the failure budget and plans a launch's rollout from them. waveSizes
 * turns a list of counts and shares into the sizes of consecutive waves that cover all servers,
 * the last size repeating; failureBudget reads a single count or share. refuseUnreadable checks
 * both texts against one server before a launch, and planRollout then reads them again for the
 * real server count and records the turn each wave begins at, which waveOf and waveBeginningAt
 * search by binary search.
 */
#include "batch_engine/launch_schedule.h"

#include <algorithm>

#include "batch_engine/launcher.h"

namespace {

// A count (`N`, at least `least`) or a share (`N%`, 1 to 100 for sizes, 0 to 100 for the
// budget) of `servers`, rounded down.
std::optional<qsizetype> amountOf(QStringView item, qsizetype servers, qsizetype least,
                                  bool atLeastOne, QString* problem) {
    const bool share = item.endsWith(u'%');
    bool number = false;
    const qsizetype value = (share ? item.chopped(1) : item).trimmed().toLongLong(&number);
    // least is 1 for wave sizes and 0 for the budget, so "0" and "0%" are refused as sizes but
    // allowed as a budget.
    if (!number || value < least || (share && value > 100)) {
        if (problem) {
            *problem = item.isEmpty()
                           ? QStringLiteral("a size is missing between two commas")
                           : QStringLiteral("\"%1\" is not %2")
                                 .arg(item.toString(),
                                      share ? QStringLiteral("a share from %1% to 100%").arg(least)
                                            : QStringLiteral("a whole number from %1").arg(least));
        }
        return std::nullopt;
    }
    if (!share)
        return value;
    // Rounded down: 25% of 10 servers is 2. As a size, 5% of 10 is 0 and becomes 1; as a budget,
    // 10% of 5 is 0, so the first failure goes over it.
    const qsizetype part = servers * value / 100;
    return atLeastOne ? std::max<qsizetype>(1, part) : part;
}

}  // namespace

std::optional<QList<qsizetype>> waveSizes(const QString& text, qsizetype servers,
                                          QString* problem) {
    QList<qsizetype> sizes;
    // An empty text gives no waves at all, which inWaves reads as a launch not in waves.
    if (text.trimmed().isEmpty())
        return sizes;
    for (QStringView item : QStringView(text).split(u',')) {
        const std::optional<qsizetype> size = amountOf(item.trimmed(), servers, 1, true, problem);
        if (!size)
            return std::nullopt;
        sizes.append(*size);
    }
    QList<qsizetype> waves;
    // Every size is at least 1, so the loop ends. "1, 5, 25%" for 20 servers gives sizes 1, 5, 5
    // and waves 1, 5, 5, 5, 4; 0 servers give no waves.
    for (qsizetype left = servers, i = 0; left > 0; ++i) {
        const qsizetype wave = std::min(left, sizes[std::min(i, sizes.size() - 1)]);
        waves.append(wave);
        left -= wave;
    }
    return waves;
}

std::optional<std::optional<qsizetype>> failureBudget(const QString& text, qsizetype servers,
                                                      QString* problem) {
    // An engaged outer value holding nothing means readable with no limit; an empty outer value
    // means unreadable.
    if (text.trimmed().isEmpty())
        return std::optional<qsizetype>();
    const std::optional<qsizetype> budget =
        amountOf(QStringView(text).trimmed(), servers, 0, false, problem);
    if (!budget)
        return std::nullopt;
    return budget;
}

void LaunchSchedule::refuseUnreadable(const LaunchOptions& options) {
    if (!options.unreadable.isEmpty()) {
        throw LaunchRefused(QStringLiteral("The setting %1 in corvane.ini is neither true nor "
                                           "false. Set it in Options and launch again.")
                                .arg(options.unreadable));
    }
    QString problem;
    // One server suffices to check the syntax, since any share of it rounds to at least 1 or to 0
    // without error.
    if (!waveSizes(options.waves, 1, &problem)) {
        throw LaunchRefused(
            QStringLiteral("The wave sizes (waves) \"%1\" cannot be read: %2. Give sizes such as "
                           "1, 5, 25%, or none for one wave.")
                .arg(options.waves, problem));
    }
    if (!failureBudget(options.stopAfterFailures, 1, &problem)) {
        throw LaunchRefused(
            QStringLiteral("The failure budget (stopAfterFailures) \"%1\" cannot be read: %2. "
                           "Give a number of failures such as 0 or 3, a share such as 10%, or "
                           "none to never stop.")
                .arg(options.stopAfterFailures, problem));
    }
}

void LaunchSchedule::planRollout(const LaunchOptions& options, qsizetype servers) {
    // Unreadable texts were refused before, so value_or only covers a call without that check.
    waves_ = waveSizes(options.waves, servers).value_or(QList<qsizetype>());
    waveStarts_.clear();
    qsizetype turn = 0;
    for (qsizetype wave : std::as_const(waves_)) {
        // For waves 1, 5, 5, 5, 4 the starts are 0, 1, 6, 11, 16, ascending as the binary searches
        // need.
        waveStarts_.append(turn);
        turn += wave;
    }
    budget_ = failureBudget(options.stopAfterFailures, servers).value_or(std::nullopt);
    endRunningOnStop_ = options.endRunningOnStop;
    // A single wave has no next wave to wait on, so no go-ahead is asked.
    confirmWaves_ = options.confirmWaves && waves_.size() > 1;
}

int LaunchSchedule::waveOf(qsizetype turn) const {
    // The count of starts at or before turn: turn 6 gives 3, turn 0 gives 1, and no waves give 0.
    return int(std::upper_bound(waveStarts_.cbegin(), waveStarts_.cend(), turn) -
               waveStarts_.cbegin());
}

int LaunchSchedule::waveBeginningAt(qsizetype turn) const {
    const auto found = std::lower_bound(waveStarts_.cbegin(), waveStarts_.cend(), turn);
    // Turn 6 matches the start 6 and gives wave 3; turn 7 matches none and gives 0.
    return found != waveStarts_.cend() && *found == turn ? int(found - waveStarts_.cbegin()) + 1
                                                         : 0;
}
