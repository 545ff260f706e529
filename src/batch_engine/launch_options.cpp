/*
 * Reads and writes the launch and history options as an INI file through QSettings. Reading starts
 * from the struct's defaults and replaces a value only when the file holds a readable one, so a
 * missing file gives all the defaults. A number out of its range falls back silently, while a
 * rollout switch that is neither true nor false is noted in unreadable for the launch to refuse.
 * Writing sets every key, then syncs and throws when the file could not be written.
 */
#include "batch_engine/launch_options.h"

#include <QSettings>
#include <optional>

#include "common/errors.h"

namespace {

// Each key is group/name; switchIn reports only the part after the slash.
const QString kMaxRunning = QStringLiteral("launch/maxRunning");
const QString kTimeout = QStringLiteral("launch/timeoutSeconds");
const QString kTerminals = QStringLiteral("launch/terminals");
const QString kKeepLaunches = QStringLiteral("history/keepLaunches");
const QString kWaves = QStringLiteral("launch/waves");
const QString kStopAfterFailures = QStringLiteral("launch/stopAfterFailures");
const QString kEndRunningOnStop = QStringLiteral("launch/endRunningOnStop");
const QString kConfirmWaves = QStringLiteral("launch/confirmWaves");
const QString kSyntax = QStringLiteral("collections/syntax");

// A switch as written; anything but true or false is kept to be refused.
std::optional<bool> switchIn(const QSettings& settings, const QString& key, QString* unreadable) {
    // A missing key reads as an empty text, which counts as false.
    const QString text = settings.value(key).toString().trimmed().toLower();
    if (text.isEmpty() || text == u"false")
        return false;
    if (text == u"true")
        return true;
    // Only the first unreadable switch is kept: with endRunningOnStop=yes and confirmWaves=maybe,
    // unreadable stays "endRunningOnStop".
    if (unreadable->isEmpty())
        *unreadable = key.mid(key.indexOf(u'/') + 1);
    return std::nullopt;
}

int numberIn(const QSettings& settings, const QString& key, int limit, int fallback) {
    bool number = false;
    const int value = settings.value(key).toString().trimmed().toInt(&number);
    // Examples: " 8 " gives 8; "-3", "20000" against a limit of 10000, or "ten" give the fallback.
    return number && value >= 0 && value <= limit ? value : fallback;
}

}  // namespace

LaunchOptions readLaunchOptions(const QString& path) {
    const QSettings settings(path, QSettings::IniFormat);
    LaunchOptions options;
    options.maxRunning =
        numberIn(settings, kMaxRunning, LaunchOptions::kMaxRunningLimit, options.maxRunning);
    options.timeoutSeconds =
        numberIn(settings, kTimeout, LaunchOptions::kTimeoutLimit, options.timeoutSeconds);
    // Falls back to 0 so that only a positive count replaces the default of 100; a written 0 does
    // not mean keep none.
    const int keep = numberIn(settings, kKeepLaunches, LaunchOptions::kKeepLaunchesLimit, 0);
    if (keep > 0)
        options.keepLaunches = keep;
    // Unlike the rollout switches, any other value here silently keeps the default and is not
    // reported.
    const QString terminals = settings.value(kTerminals).toString().trimmed().toLower();
    if (terminals == u"true" || terminals == u"false")
        options.terminals = terminals == u"true";
    // QSettings reads "1, 5, 25%" as a list of three.
    options.waves = settings.value(kWaves).toStringList().join(u',');
    // Kept as written; LaunchSchedule::refuseUnreadable refuses it when it cannot be read.
    options.stopAfterFailures = settings.value(kStopAfterFailures).toString();
    options.endRunningOnStop =
        switchIn(settings, kEndRunningOnStop, &options.unreadable).value_or(false);
    options.confirmWaves = switchIn(settings, kConfirmWaves, &options.unreadable).value_or(false);
    // Compared after trimming but not lowered, so "Hosts" reads as names.
    options.hostLists = settings.value(kSyntax).toString().trimmed() == u"hosts";
    return options;
}

void writeLaunchOptions(const QString& path, const LaunchOptions& options) {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(kMaxRunning, options.maxRunning);
    settings.setValue(kTimeout, options.timeoutSeconds);
    settings.setValue(kTerminals, options.terminals);
    settings.setValue(kKeepLaunches, options.keepLaunches);
    settings.setValue(kWaves, options.waves);
    settings.setValue(kStopAfterFailures, options.stopAfterFailures);
    settings.setValue(kEndRunningOnStop, options.endRunningOnStop);
    settings.setValue(kConfirmWaves, options.confirmWaves);
    settings.setValue(kSyntax,
                      options.hostLists ? QStringLiteral("hosts") : QStringLiteral("names"));
    // Flushes to disk before status() is read, so a write failure shows up here.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw OperationError(
            QStringLiteral("Cannot write the options to %1: the file cannot be written.")
                .arg(path));
    }
}
