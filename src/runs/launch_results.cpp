/*
 * Turns the run list's runs into the view of each launch. launchOf walks a launch's range of runs:
 * countOf puts each run's servers under one count, and it also notes the launch's mode, start and
 * waves, and the last run's state. asEnded and asEndedState move running and waiting states to
 * their ended forms once the program run that launched them has ended. summary, countText and
 * progress turn the counts into text. groupResults buckets batch files by state, exit status and
 * output digest, and passes is the Results filter.
 */
#include "runs/launch_results.h"

#include "common/printable_text.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <utility>

// Only a combined batch file that has ended names itself, because its exit status is the batch
// file's, not any one server's.
QString BatchResult::serverState() const {
    if (combined && state.final())
        return QStringLiteral("in %1: %2").arg(batchName, state.text());
    return state.text();
}

LaunchResult launchOf(const RunList& runs, int launch, bool* going) {
    LaunchResult counted;
    counted.number = launch;
    // When the run list holds no launch start, the first run with a valid start gives it, below.
    counted.started = runs.launchStarted(launch);
    counted.stopReason = runs.stopReason(launch);
    const RunList::Range range = runs.launchRuns(launch);
    bool changing = false;
    for (qsizetype i = range.first; i < range.first + range.count; ++i) {
        const Run& run = runs.runs()[i];
        // The mode comes from the first run of the range. An empty range leaves the mode Normal
        // and every count at zero.
        if (i == range.first)
            counted.mode = run.mode;
        if (!counted.started.isValid() && run.started.isValid())
            counted.started = run.started;
        const RunState state = runs.finalState(i);
        // A terminal that ended without running its batch file may still hand it over.
        changing = changing || state.going() || state.kind == RunState::NotRun;
        counted.servers += run.serverCount;
        counted.count(state, run.serverCount);
        // Overwritten each pass, so it ends as the last run's state, which is what a normal
        // launch's single batch file needs.
        counted.batchState = state;
        counted.waves = std::max(counted.waves, run.wave);
        // Only runs that have left Waiting and NotStarted move `wave`. With runs in waves 1, 2 and
        // 3 and wave 3 still waiting, wave is 2 and waves is 3.
        if (state.kind != RunState::Waiting && state.kind != RunState::NotStarted)
            counted.wave = std::max(counted.wave, run.wave);
    }
    if (going)
        *going = changing;
    return counted;
}

LaunchResult::Count countOf(const RunState& state) {
    switch (state.kind) {
        case RunState::Running:
            return LaunchResult::Running;
        case RunState::Waiting:
            return LaunchResult::Waiting;
        case RunState::NotStarted:
            return LaunchResult::NotStarted;
        case RunState::TimedOut:
            return LaunchResult::TimedOut;
        case RunState::EndedByUser:
            return LaunchResult::EndedByUser;
        case RunState::Exited:
            // Exit status 0 counts as Ok, and any other status as Failed.
            return state.exitStatus == 0 ? LaunchResult::Ok : LaunchResult::Failed;
        case RunState::Unknown:
            return LaunchResult::Unknown;
        case RunState::RunningAtExit:
            return LaunchResult::RunningAtExit;
        // CleanedUp and NotRun fall through to Failed.
        case RunState::CleanedUp:
        case RunState::NotRun:
            break;
    }
    return LaunchResult::Failed;
}

void LaunchResult::count(const RunState& state, qsizetype servers) {
    counts[countOf(state)] += servers;
}

RunState asEndedState(RunState state) {
    if (state.kind == RunState::Running)
        return RunState{RunState::RunningAtExit, 0};
    if (state.kind == RunState::Waiting)
        return RunState{RunState::NotStarted, 0};
    return state;
}

void LaunchResult::asEnded() {
    // Each count moves whole into its ended form, so the total of servers stays the same: Running
    // 20 becomes RunningAtExit +20 and Running 0.
    counts[RunningAtExit] += std::exchange(counts[Running], 0);
    counts[NotStarted] += std::exchange(counts[Waiting], 0);
    batchState = asEndedState(batchState);
}

QString LaunchResult::summary() const {
    // A normal launch is one line from batchState, and its counts are ignored. With 0 servers it
    // falls through to the counts, which gives an empty text when all of them are zero.
    if (mode == LaunchMode::Normal && servers > 0) {
        return QStringLiteral("1 batch file of %1 %2: %3")
            .arg(servers)
            .arg(servers == 1 ? QStringLiteral("server") : QStringLiteral("servers"),
                 batchState.text());
    }
    QStringList parts;
    for (int count = 0; count < Counts; ++count) {
        if (counts[count] > 0)
            parts += countText(Count(count));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString LaunchResult::countText(Count count) const {
    // Kept in the order of the Count enum. The same word serves as singular and plural.
    static const char* const names[Counts] = {
        "ok",      "failed",  "timed out", "ended by the user",         "not started",
        "running", "waiting", "unknown",   "running when Corvane ended"};
    return counted(counts[count], names[count], names[count]);
}

QString LaunchResult::progress(qint64 elapsedMs, const QLocale& locale) const {
    const qsizetype started = servers - counts[Waiting] - counts[NotStarted];
    const qsizetype failed = counts[Failed] + counts[TimedOut] + counts[EndedByUser];
    QString text = QStringLiteral("%1 of %2 started \u00b7 %3 running \u00b7 %4 failed")
                       .arg(locale.toString(started), locale.toString(servers),
                            locale.toString(counts[Running]), locale.toString(failed));
    if (waves > 0)
        text = QStringLiteral("wave %1 of %2 \u00b7 ").arg(std::max(wave, 1)).arg(waves) + text;
    if (counts[Unknown] > 0)
        text += QStringLiteral(" \u00b7 %1 unknown").arg(locale.toString(counts[Unknown]));
    const qsizetype done = ended();
    // There is no estimate until at least 5% have ended (done * 20 >= servers), nor once all have
    // ended. With 1,000 servers, 50 ended is the first count that shows one.
    if (done == 0 || done >= servers || done * 20 < servers)
        return text;
    // The ends so far at the pace so far: the rest take as long again, in proportion.
    const qint64 leftS = (elapsedMs * (servers - done) / done + 999) / 1000;
    QString left;
    if (leftS < 60)
        left = QStringLiteral("%1 s").arg(leftS);
    else if (leftS < 3600)
        left = QStringLiteral("%1 min").arg((leftS + 30) / 60);
    else
        left = QStringLiteral("%1 h %2 min").arg(leftS / 3600).arg(leftS / 60 % 60);
    return text + QStringLiteral(" \u00b7 about %1 left").arg(left);
}

namespace {

// What makes batch files alike: their state, exit status and output.
struct Likeness {
    RunState::Kind kind;
    int exitStatus;
    // A view into the BatchResult's digest, so the results must outlive the hash, as they do
    // inside groupResults.
    QByteArrayView digest;
    bool operator==(const Likeness& other) const {
        return kind == other.kind && exitStatus == other.exitStatus && digest == other.digest;
    }
};

size_t qHash(const Likeness& likeness, size_t seed = 0) {
    // Hashes the same three fields that operator== compares, so equal keys hash alike.
    return qHashMulti(seed, likeness.digest, int(likeness.kind), likeness.exitStatus);
}

}  // namespace

QList<ResultGroup> groupResults(const QList<BatchResult>& results) {
    QList<ResultGroup> groups;
    QHash<Likeness, qsizetype> groupOf;
    groupOf.reserve(64);
    for (qsizetype i = 0; i < results.size(); ++i) {
        const BatchResult& result = results[i];
        // A running batch file never enters the hash, so two running ones never share a group.
        if (result.state.kind == RunState::Running) {
            groups.append(ResultGroup{{i}, result.serverCount});
            continue;
        }
        const Likeness key{result.state.kind, result.state.exitStatus, result.digest};
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            // Maps the key to the group's index in `groups`. The new group is appended empty and
            // filled below.
            found = groupOf.insert(key, groups.size());
            groups.append(ResultGroup{});
        }
        ResultGroup& group = groups[*found];
        group.members.append(i);
        group.servers += result.serverCount;
    }
    // Ordered by the number of batch files, not servers. stable_sort keeps groups of equal size in
    // the order they first appeared.
    std::stable_sort(groups.begin(), groups.end(), [](const ResultGroup& a, const ResultGroup& b) {
        return a.members.size() > b.members.size();
    });
    return groups;
}

bool passes(ResultFilter filter, const RunState& state) {
    switch (filter) {
        case ResultFilter::All:
            return true;
        case ResultFilter::Failed:
            return state.failed();
        case ResultFilter::Running:
            // Batch files that were running when the program run ended also pass as running.
            return state.going() || state.kind == RunState::RunningAtExit;
        case ResultFilter::Ok:
            break;
    }
    // Ok lands here after the switch and passes only an exit with status 0.
    return state.kind == RunState::Exited && state.exitStatus == 0;
}
