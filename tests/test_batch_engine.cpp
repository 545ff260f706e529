/*
 * Tests the batch launcher end to end, on a temporary workspace, through a FakeWindow and a
 * RecordingPlatform. Each test fills the window's boxes and clicks launch through `launch()`,
 * which turns the event loop until the launch has finished. It then compares the files under temp,
 * logs and the workspace root, the window's log text and the events the platform recorded. `init`
 * gives every test and every data row a fresh workspace, window, platform with a fixed clock, and
 * launcher, so batch numbering starts at 1 each time. Other tests call the parsing functions
 * directly: composition, server lines, host lists, start delays, rollout settings and unsafe
 * names. ResourceLimit and nextDescriptor make disk and descriptor failures happen for real.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sqlite3.h>

#include <QtTest>
#include <algorithm>
#include <csignal>

#include "batch_engine/launch_schedule.h"
#include "batch_engine/launcher.h"
#include "batch_engine/unsafe_names.h"
#include "common/errors.h"
#include "model/composer.h"
#include "model/host_list.h"
#include "model/server_lines.h"
#include "model/start_delay.h"
#include "runs/name_ranges.h"
#include "support/fake_window.h"
#include "support/recording_platform.h"
#include "support/temp_workspace.h"

namespace {

// The three launch modes, for data rows that must hold in each of them.
const QList<LaunchMode> kEveryMode{LaunchMode::Normal, LaunchMode::Spawn, LaunchMode::RunLater};

// Lowers a resource limit of this process for as long as it lives, as a full disk or an
// exhausted process would: with RLIMIT_FSIZE a write past the limit fails with EFBIG.
class ResourceLimit {
  public:
    // Keeps the current limit to restore it later, then lowers only the soft limit `rlim_cur`,
    // leaving the hard limit as it was. SIGXFSZ is ignored first, so that a write past
    // RLIMIT_FSIZE fails with EFBIG instead of killing the test process.
    ResourceLimit(int resource, rlim_t limit) : resource_(resource) {
        getrlimit(resource_, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        if (setrlimit(resource_, &lowered) != 0)
            qFatal("cannot lower a resource limit");
    }
    // Restores the limit before the signal handler, so the limit lasts exactly as long as the
    // object's scope.
    ~ResourceLimit() {
        setrlimit(resource_, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

  private:
    int resource_;
    // The limit as it was before, restored by the destructor.
    rlimit saved_{};
    // The SIGXFSZ handler in place before the constructor ran.
    void (*previousHandler_)(int) = nullptr;
};

// The lowest file descriptor number the next open will get.
int nextDescriptor() {
    // POSIX gives an open the lowest free descriptor, so the probe's number is the next one free;
    // it is closed again at once. For example, with descriptors 0 to 6 in use the probe gets 7,
    // and a RLIMIT_NOFILE of 7 + 1 then leaves only descriptor 7 to open.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    return probe;
}

// The fixed clock of `init` as the launch writes it in the window's log and the run log.
const QString kStamp = QStringLiteral("12/6/2026 5:21:13 AM");
// The line of dashes that closes each record in the run log.
const QByteArray kSeparator(67, '-');

}  // namespace

// Fixture for every test. `ws`, `window`, `platform` and `launcher` are rebuilt by `init` before
// each test function and each data row.
class BatchEngineTest : public QObject {
    Q_OBJECT

  private slots:
    // Run by QtTest before every test function, and again before each of its data rows.
    void init();

    void normalLaunchWritesExactFiles();
    void composition_data();
    void composition();
    void serverLineRules_data();
    void serverLineRules();
    void serverLines_data();
    void serverLines();
    void hostLists_data();
    void hostLists();
    void hostListsReadWhatFoldingWrites();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void startDelay_data();
    void startDelay();
    void badStartDelayRefusedInEveryMode_data();
    void badStartDelayRefusedInEveryMode();
    void missingFolderRefused_data();
    void missingFolderRefused();
    void numberingAcrossLaunches();
    void movedWorkspaceSaysSo();
    void unsafeServerName_data();
    void unsafeServerName();
    void unsafeNamesStopBeforeAnythingIsWritten();
    void longNormalLaunchStaysAlive();
    void olderBatchFileNeverAppendedTo();
    void fileFailureStopsAtThatStep();
    void failedStartIsReported();

    void spawnLaunch();
    void heldHistoryHoldsUpNoStart();
    void rolloutSettings_data();
    void rolloutSettings();
    void failureBudgetStopsTheLaunch_data();
    void failureBudgetStopsTheLaunch();
    void goAheadBetweenWaves_data();
    void goAheadBetweenWaves();
    void spawnPauses_data();
    void spawnPauses();
    void spawnTrailingLineBreakUsesNumber();
    void spawnWinsOverRunLater();
    void spawnStoppedDuringPause();
    void spawnStoppedWithoutPause();
    void numberingAcrossModes();

    void runLaterSavesAndStartsNothing();
    void runLaterNeverAppendsAfterRestart();

    void runLogKeepsUpWithStarts();
    void failedLaunchEndsItsRecord_data();
    void failedLaunchEndsItsRecord();
    void batchFileFailureEndsTheRecord();
    void runLaterWholeOrAbsent();
    void plantedLinksNeverWrittenThrough_data();
    void plantedLinksNeverWrittenThrough();
    void linksOutOfTheWorkspaceRefused_data();
    void linksOutOfTheWorkspaceRefused();

  private:
    // A click of the launch button: refusals and failures end up as message boxes.
    // `allowUnsafeNames`: as when the user answered "Launch anyway".
    void launch(bool allowUnsafeNames = false) {
        LaunchRequest request = window.request();
        request.allowUnsafeNames = allowUnsafeNames;
        // Because launchToTheEnd turns the event loop until `finished` is reported, everything a
        // launch does is over when `launch()` returns, Spawn pauses and waves included.
        runHandler(platform, [&] { launchToTheEnd(*launcher, std::move(request), window); });
    }
    // The default script puts each server into `ping %s`, which is why most expected batch files
    // read `ping <name>`.
    void fill(const QString& servers, const QString& script = QStringLiteral("ping %s")) {
        window.listBox = servers;
        window.scriptBox = script;
    }

    // Rebuilt in each test, so every test writes into an empty workspace of its own.
    std::unique_ptr<TempWorkspace> ws;
    FakeWindow window;
    RecordingPlatform platform;
    // Built last in `init`, from the workspace and the platform, which it uses for the whole test.
    std::unique_ptr<Launcher> launcher;
};

void BatchEngineTest::init() {
    // The expected stamps, such as kStamp, rely on the same locale in every test.
    useTestLocale();
    ws = std::make_unique<TempWorkspace>();
    // Reset by assignment in place, so hooks and answers set by an earlier test never carry over.
    window = FakeWindow();
    platform = RecordingPlatform();
    // Every launch of the tests stamps this time, 12/6/2026 5:21:13 AM.
    platform.clock = QDateTime(QDate(2026, 12, 6), QTime(5, 21, 13));
    launcher = std::make_unique<Launcher>(ws->workspace(), platform);
}

// Normal mode writes one batch file for all servers. The spool file holds each name followed by a
// line break, and each command in the batch file follows an empty line. The run log record is a
// header, an empty line, each command followed by an empty line, and the separator.
void BatchEngineTest::normalLaunchWritesExactFiles() {
    fill(QStringLiteral("alpha\nbeta"), QStringLiteral("ping -c 1 %s"));
    launch();

    QCOMPARE(ws->read("temp/srvtemp.txt"), QByteArray("alpha\nbeta\n"));
    QCOMPARE(ws->read("temp/temp1.bat"), QByteArray("\nping -c 1 alpha\n\nping -c 1 beta\n"));
    QCOMPARE(ws->read("logs/log.txt"),
             "Corvane launched 12/6/2026 5:21:13 AM\n\n"
             "ping -c 1 alpha\n\nping -c 1 beta\n\n" +
                 kSeparator + "\n");
    QCOMPARE(window.logText, "0-- Batch (Spawn) Launched " + kStamp +
                                 "\n\nping -c 1 alpha\nping -c 1 beta-- End of Batch\n");
    // The launch is too short to need a drawing before it ends.
    QCOMPARE(window.repaints, 0);

    // Started once, after the file was complete, and nothing else asked of the outside.
    QCOMPARE(platform.events.size(), 1);
    QCOMPARE(platform.startedPaths(), QStringList{ws->path("temp/temp1.bat")});
    // The bytes read at the start match the final file, so the file was complete before it was
    // started.
    QCOMPARE(platform.events[0].fileAtStart, ws->read("temp/temp1.bat"));

    // A second launch adds a complete record right below the first separator.
    launch();
    // The same clock gives the same header, so two identical records in a row show the first was
    // neither rewritten nor cut.
    const QByteArray record =
        "Corvane launched 12/6/2026 5:21:13 AM\n\nping -c 1 alpha\n\n"
        "ping -c 1 beta\n\n" +
        kSeparator + "\n";
    QCOMPARE(ws->read("logs/log.txt"), record + record);
}

// Only lower-case %s is replaced, and a name is never scanned again for placeholders. "%%s%" with
// x gives "%x%": the first % stays, %s becomes x and the last % stays, so %% is no escape.
void BatchEngineTest::composition_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("composed");
    QTest::newRow("lower case only") << "echo %s %s %S"
                                     << "alpha"
                                     << "echo alpha alpha %S";
    QTest::newRow("name holding %s") << "ping %s"
                                     << "a%sb"
                                     << "ping a%sb";
    QTest::newRow("blanks kept") << "[%s]"
                                 << " alpha "
                                 << "[ alpha ]";
    QTest::newRow("no placeholder") << "uptime"
                                    << "alpha"
                                    << "uptime";
    QTest::newRow("%%s") << "%%s%"
                         << "x"
                         << "%x%";
    QTest::newRow("adjacent") << "%s%s"
                              << "ab"
                              << "abab";
    QTest::newRow("multi-line") << "echo %s\nping %s\n"
                                << "db1"
                                << "echo db1\nping db1\n";
}

// The 200 x characters must be overwritten, not appended to, since the result must equal
// `composed` exactly.
void BatchEngineTest::composition() {
    QFETCH(QString, script);
    QFETCH(QString, server);
    QFETCH(QString, composed);
    // Into a text that held a longer composition before, as a launch reuses its text.
    QString text(200, u'x');
    const qsizetype room = text.capacity();
    Composer(script).composeInto(text, server);
    QCOMPARE(text, composed);
    QVERIFY(text.capacity() >= room);  // its memory kept, not given back and taken anew

    // The same text reaches the batch file, blanks and all once allowed.
    fill(server, script);
    // Allowed, because rows such as " alpha " would otherwise be refused as unsafe names before
    // any file is written.
    launch(true);
    QCOMPARE(QString::fromUtf8(ws->read("temp/temp1.bat")), "\n" + composed + "\n");
}

// A CR LF pair is one line end, but LF CR is two. Empty lines are dropped, while lines of blanks
// are servers. `emptyLinesAfterLast` is only true when an empty line follows the last server. For
// example, "a\n" ends with one line end and gives false, while "a\n\n" gives true.
void BatchEngineTest::serverLineRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<bool>("emptyLinesAfterLast");
    QTest::newRow("lf") << "a\nb" << QStringList{"a", "b"} << false;
    QTest::newRow("cr lf is one end") << "a\r\nb\r\n" << QStringList{"a", "b"} << false;
    QTest::newRow("lone cr") << "a\rb" << QStringList{"a", "b"} << false;
    QTest::newRow("mixed") << "a\r\n\rb\n\nc" << QStringList{"a", "b", "c"} << false;
    QTest::newRow("lf cr is two ends") << "a\n\rb\n" << QStringList{"a", "b"} << false;
    QTest::newRow("blanks kept") << " a \n\t" << QStringList{" a ", "\t"} << false;
    QTest::newRow("two trailing ends") << "a\n\n" << QStringList{"a"} << true;
    QTest::newRow("trailing cr lf pair") << "a\r\n\r\n" << QStringList{"a"} << true;
    QTest::newRow("only line ends") << "\n\r\n" << QStringList{} << true;
    QTest::newRow("empty") << "" << QStringList{} << false;
}

void BatchEngineTest::serverLineRules() {
    QFETCH(QString, text);
    QFETCH(QStringList, servers);
    QFETCH(bool, emptyLinesAfterLast);
    const ServerLines lines(text);
    QStringList read;
    // Each server is a view into the text and is copied out here to be compared.
    for (QStringView server : lines)
        read.append(server.toString());
    QCOMPARE(read, servers);
    QCOMPARE(lines.count(), servers.size());
    QCOMPARE(lines.emptyLinesAfterLast(), emptyLinesAfterLast);
    // The static check must agree with a full read on whether any server is present.
    QCOMPARE(ServerLines::anyServer(text), !servers.isEmpty());
}

// The same line rules, seen in the batch file: each server gives an empty line and its command,
// and no empty server line gives a command.
void BatchEngineTest::serverLines_data() {
    QTest::addColumn<QString>("servers");
    QTest::addColumn<QByteArray>("batch");
    QTest::newRow("empty line skipped")
        << "alpha\n\nbeta" << QByteArray("\nping alpha\n\nping beta\n");
    QTest::newRow("trailing break") << "alpha\nbeta\n" << QByteArray("\nping alpha\n\nping beta\n");
    QTest::newRow("cr lf, cr, lf")
        << "alpha\r\nbeta\rgamma\ndelta"
        << QByteArray("\nping alpha\n\nping beta\n\nping gamma\n\nping delta\n");
    QTest::newRow("blank line is a server")
        << "  \nalpha" << QByteArray("\nping   \n\nping alpha\n");
    QTest::newRow("leading breaks") << "\n\n\nalpha" << QByteArray("\nping alpha\n");
}

void BatchEngineTest::serverLines() {
    QFETCH(QString, servers);
    QFETCH(QByteArray, batch);
    fill(servers);
    // Allowed, since the row holding a line of blanks is flagged as unsafe.
    launch(true);
    QCOMPARE(ws->read("temp/temp1.bat"), batch);
}

// Operators apply from left to right. In "a,b!b,c", a and b are taken, b is removed, then c is
// added, giving "a c". & keeps names in both sides, ^ names in only one, and "[1-9/4]" steps by 4,
// giving 1, 5 and 9.
void BatchEngineTest::hostLists_data() {
    // A host list, and its servers (joined by blanks) or its error; @db is "db[1-2]", @self
    // names itself.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain names") << "web01\nweb02"
                                 << "web01 web02";
    QTest::newRow("comments and blanks")
        << "#corvane: hosts\n# web servers\n web01 , web02 # the old one\n\nweb03"
        << "web01 web02 web03";
    QTest::newRow("ranges") << "web[01-03,07]"
                            << "web01 web02 web03 web07";
    QTest::newRow("IPv4") << "10.0.0.[1-3]"
                          << "10.0.0.1 10.0.0.2 10.0.0.3";
    QTest::newRow("a step") << "n[1-9/4]"
                            << "n1 n5 n9";
    QTest::newRow("brackets in order") << "r[1-2]n[01-02]"
                                       << "r1n01 r1n02 r2n01 r2n02";
    QTest::newRow("a suffix") << "web[1-2].example.org"
                              << "web1.example.org web2.example.org";
    QTest::newRow("removed") << "web[01-05]!web[02,04]"
                             << "web01 web03 web05";
    QTest::newRow("in both") << "web[01-05]&web[04-09]"
                             << "web04 web05";
    QTest::newRow("in one") << "web[01-03]^web[03-04]"
                            << "web01 web02 web04";
    QTest::newRow("left to right") << "a,b!b,c"
                                   << "a c";
    QTest::newRow("once each") << "a b a"
                               << "a b";
    // Joined by | in `hostLists`, since these names hold blanks.
    QTest::newRow("quoted") << "\"odd name\",\"say \"\"hi\"\"\""
                            << "odd name|say \"hi\"";
    QTest::newRow("another collection") << "@db, web1"
                                        << "db1 db2 web1";
    QTest::newRow("unclosed") << "a\nb\nweb[01-03"
                              << "line 3, column 10: a range needs its closing ]";
    QTest::newRow("widths") << "n[01-100]"
                            << "line 1, column 9: both ends of a padded range need the same width";
    QTest::newRow("backwards") << "n[5-1]"
                               << "line 1, column 6: a range runs from the lower number "
                                  "to the higher";
    QTest::newRow("no number") << "n[a]"
                               << "line 1, column 3: a number was expected";
    QTest::newRow("no such collection") << "@nothing"
                                        << "line 1, column 9: there is no collection nothing";
    QTest::newRow("a cycle") << "@self"
                             << "line 1, column 6: in @self, line 1, column 6: @self "
                                "names itself through self";
    QTest::newRow("too many") << "n[1-2000000]"
                              << "line 1, column 13: more than 1000000 servers";
}

void BatchEngineTest::hostLists() {
    QFETCH(QString, text);
    QFETCH(QString, result);
    // `@db` and `@self` resolve to fixed texts; any other collection name is unknown.
    const CollectionText collections = [](const QString& name) -> std::optional<QString> {
        if (name == "db")
            return QStringLiteral("db[1-2]");
        if (name == "self")
            return QStringLiteral("@self");
        return std::nullopt;
    };
    try {
        const HostList read = readHostList(text, collections);
        // Rows whose result holds | are compared joined by |, all others by a blank.
        QCOMPARE(read.servers.join(result.contains(u'|') ? u'|' : u' '), result);
        // Only the row "a b a" reports a repeat, the second a, which is read only once.
        QCOMPARE(read.repeats, text == "a b a" ? QStringList{"a"} : QStringList());
    } catch (const HostListError& error) {
        // An error row passes only when reading throws HostListError with exactly this text.
        QCOMPARE(error.text(), result);
    }
}

void BatchEngineTest::hostListsReadWhatFoldingWrites() {
    // Random sets of names with stems, padding, IPv4 and suffixes, up to 20,000: folded,
    // then read back as a host list, they are the same set.
    QRandomGenerator random(20261213);
    for (const int size : {1, 10, 300, 20000}) {
        QSet<QString> names;
        while (names.size() < size) {
            const int n = int(random.bounded(30000));
            switch (random.bounded(4)) {
                case 0:
                    names.insert(QStringLiteral("web%1").arg(n, 3, 10, QLatin1Char('0')));
                    break;
                case 1:
                    names.insert(QStringLiteral("db%1").arg(n));
                    break;
                case 2:
                    names.insert(QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250));
                    break;
                default:
                    names.insert(QStringLiteral("n%1.example.org").arg(n, 4, 10, QLatin1Char('0')));
            }
        }
        // A set holds no duplicates, so the list has exactly `size` distinct names.
        const QStringList list(names.cbegin(), names.cend());
        const QStringList back = readHostList(foldServerNames(list)).servers;
        QCOMPARE(QSet<QString>(back.cbegin(), back.cend()), names);
        // Equal sets and equal sizes together show that folding and reading neither lost nor
        // doubled a name.
        QCOMPARE(back.size(), list.size());
    }
}

// Rows for Normal and Spawn mode only. The message for an empty script and the one for the
// placeholder text differ in the case of "script", and each row expects its own.
void BatchEngineTest::refusalsWriteNothing_data() {
    QTest::addColumn<QString>("servers");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");
    QTest::addColumn<LaunchMode>("mode");
    const QList<LaunchMode> modes{LaunchMode::Normal, LaunchMode::Spawn};
    for (LaunchMode mode : modes) {
        const char* name = launchModeKey(mode);
        QTest::addRow("no servers, %s", name) << ""
                                              << "ping %s"
                                              << "You dummy. Add some servers!" << mode;
        QTest::addRow("only line breaks, %s", name) << "\n\r\n\r"
                                                    << "ping %s"
                                                    << "You dummy. Add some servers!" << mode;
        QTest::addRow("no script, %s", name) << "alpha"
                                             << ""
                                             << "You dummy. Add a Script!" << mode;
        QTest::addRow("placeholder, %s", name) << "alpha"
                                               << "Let the scripting begin ..."
                                               << "You dummy. Add a script!" << mode;
    }
}

void BatchEngineTest::refusalsWriteNothing() {
    QFETCH(QString, servers);
    QFETCH(QString, script);
    QFETCH(QString, message);
    QFETCH(LaunchMode, mode);
    window.mode = mode;
    window.logText = QStringLiteral("earlier launch");
    fill(servers, script);
    // The box opens once the launch is over: no launch runs on in a loop inside it.
    bool launchingWhileOpen = true;
    // Checked while the box is open, so it shows whether a launch was still running then.
    platform.whileMessageOpen = [&](const QString&, const QString&) {
        launchingWhileOpen = launcher->launching();
    };
    launch();
    QCOMPARE(platform.messages(), QStringList{message});
    QVERIFY(!launchingWhileOpen);
    QCOMPARE(platform.events[0].caption, QStringLiteral("Corvane"));
    // The log box still shows the start delay in ms, here "0", after the refusal.
    QCOMPARE(window.logText, QStringLiteral("0"));
    QCOMPARE(ws->files("temp"), QStringList{});
    QCOMPARE(ws->files("logs"), QStringList{});

    // No number was used up: the next launch writes the first batch file.
    fill(QStringLiteral("alpha"));
    // The refused launch took no number, since this one writes temp1.bat.
    launch();
    QVERIFY(ws->exists("temp/temp1.bat"));
}

// Seconds are turned into milliseconds. German reads a comma as the decimal sign, but also a
// point, never as a thousands separator. So "1.000" is 1 second, 1000 ms, not a thousand seconds.
// "2.5005" keeps its half millisecond, giving 2500.5.
void BatchEngineTest::startDelay_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("shown");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("zero") << us << "0" << 0.0 << "0";
    QTest::newRow("seconds") << us << "5" << 5000.0 << "5000";
    QTest::newRow("fraction") << us << "2.5" << 2500.0 << "2500";
    QTest::newRow("half ms") << us << "2.5005" << 2500.5 << "2500.5";
    QTest::newRow("tenth without float noise") << us << "0.1" << 100.0 << "100";
    QTest::newRow("minus zero") << us << "-0" << 0.0 << "0";
    // The largest accepted delay, in seconds; one more millisecond is refused in the next data
    // set.
    QTest::newRow("largest") << us << "2147483.647" << 2147483647.0 << "2147483647";
    QTest::newRow("locale comma") << de << "0,5" << 500.0 << "500";
    QTest::newRow("point in comma locale") << de << "0.5" << 500.0 << "500";
    QTest::newRow("point is no thousands separator") << de << "1.000" << 1000.0 << "1000";
    QTest::newRow("comma in comma locale") << de << "2,5" << 2500.0 << "2500";
}

void BatchEngineTest::startDelay() {
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(double, ms);
    QFETCH(QString, shown);
    const std::optional<double> parsed = startDelayMs(text, locale);
    QVERIFY(parsed);
    QCOMPARE(*parsed, ms);
    QCOMPARE(delayMsText(*parsed), shown);

    // Set as the default so that the launch reads the delay box in this locale too.
    QLocale::setDefault(locale);
    fill(QStringLiteral("alpha"));
    window.delay = text;
    launch();
    // The window's log opens with the delay in ms, as `delayMsText` gives it.
    QVERIFY(window.logText.startsWith(shown + "-- Batch (Spawn) Launched "));
}

// Eight bad texts in each of the three modes give 24 rows.
void BatchEngineTest::badStartDelayRefusedInEveryMode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<LaunchMode>("mode");
    const QList<std::pair<const char*, const char*>> texts{{"word", "five"},
                                                           {"trailing garbage", "5s"},
                                                           {"negative", "-1"},
                                                           {"tiny negative", "-0.0001"},
                                                           {"one ms too many", "2147483.648"},
                                                           {"huge", "1e300"},
                                                           {"infinite", "inf"},
                                                           {"not a number", "nan"}};
    for (const auto& [name, text] : texts) {
        for (LaunchMode mode : kEveryMode)
            QTest::addRow("%s, %s", name, launchModeKey(mode)) << QString::fromLatin1(text) << mode;
    }
}

void BatchEngineTest::badStartDelayRefusedInEveryMode() {
    QFETCH(QString, text);
    QFETCH(LaunchMode, mode);
    window.mode = mode;
    window.delay = text;
    window.logText = QStringLiteral("kept");
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{"The start delay must be a number of seconds from 0 to 2147483.647."});
    // Unlike the refusals for servers or scripts, a bad delay leaves the log box as it was.
    QCOMPARE(window.logText, QStringLiteral("kept"));
    QCOMPARE(window.delay, text);
    QCOMPARE(ws->files("temp"), QStringList{});
    QCOMPARE(ws->files("logs"), QStringList{});
    // The workspace root still holds just its four folders, so nothing was saved for later either.
    QCOMPARE(ws->files("."), (QStringList{"collections", "logs", "scripts", "temp"}));
}

void BatchEngineTest::missingFolderRefused_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<LaunchMode>("mode");
    for (const char* folder : {"temp", "logs"}) {
        for (LaunchMode mode : kEveryMode)
            QTest::addRow("%s, %s", folder, launchModeKey(mode))
                << QString::fromLatin1(folder) << mode;
    }
}

// The removed folder is not made again by the launch, so the launch is refused with its full path.
void BatchEngineTest::missingFolderRefused() {
    QFETCH(QString, folder);
    QFETCH(LaunchMode, mode);
    ws->removeFolder(folder);
    window.mode = mode;
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{QStringLiteral("The folder %1 does not exist. Create it and launch again.")
                             .arg(ws->path(folder))});
    // The regular expression keeps every name except the removed folder, so the root must list the
    // other three folders and nothing new.
    QCOMPARE(ws->files("."), (QStringList{"collections", "logs", "scripts", "temp"}.filter(
                                 QRegularExpression("^(?!" + folder + "$)"))));
    QCOMPARE(ws->files("temp") + ws->files("logs"), QStringList{});
}

// Quiet names pass unless they hold [, which makes "[::1]x" the only quiet row that is flagged.
// Shell characters, control characters and any blank are flagged anywhere in a name, Unicode
// blanks included. -, # and ~ are flagged only as the first character.
void BatchEngineTest::unsafeServerName_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("flagged");
    for (const char* quiet : {"web01", "db-01.example.org", "10.0.0.1", "10.0.0.1:2222",
                              "fe80::1%eth0", "[::1]x", "root@db-01.example.org", "user+ops@host",
                              "a_b/c,d=e", "", "host-", "web01.", "ÜBER-host", "сервер", "主机"}) {
        const bool bracketed = QByteArray(quiet).contains('[');
        QTest::addRow("quiet: %s", quiet) << QString::fromUtf8(quiet) << bracketed;
    }
    for (const char* shell :
         {" ",  "\t", "|", "&", ";", "<", ">", "(", ")", "$",    "`",    "\\",
          "\"", "'",  "*", "?", "[", "]", "{", "}", "!", "\x01", "\x1b", "\x7f"}) {
        // Each shell character is set between "web" and "01", so it is flagged when it is inside a
        // name, not only at an end.
        QTest::addRow("inside: %s", shell) << "web" + QString::fromLatin1(shell) + "01" << true;
    }
    // A blank anywhere changes the command: `rm -rf backups/%s/old` of "web01 " removes
    // backups/web01 and /old.
    for (const char* blanks : {"web01 ", "\tweb02", "   ", "web 01", "  web01  ", "\t",
                               "web01\u00a0", "web\u300001", "\u2003web01", "web\u202f01"})
        QTest::addRow("blanks: '%s'", blanks) << QString::fromUtf8(blanks) << true;
    for (const char* first : {"-", "#", "~"}) {
        QTest::addRow("first: %s", first) << QString::fromLatin1(first) + "web01" << true;
        QTest::addRow("later: %s", first) << "web" + QString::fromLatin1(first) + "01" << false;
    }
    QTest::newRow("a note in the name column") << "web07; rm -rf ~/old" << true;
    QTest::newRow("an option for ssh") << "-oProxyCommand=touch /tmp/owned" << true;
    QTest::newRow("C1 control") << QString::fromUtf8(
                                       "web\xc2\x85"
                                       "01")
                                << true;
}

void BatchEngineTest::unsafeServerName() {
    QFETCH(QString, line);
    QFETCH(bool, flagged);
    // Runs the check on its own, with no launch around it.
    QCOMPARE(isUnsafeServerName(line), flagged);
}

void BatchEngineTest::unsafeNamesStopBeforeAnythingIsWritten() {
    QString servers = QStringLiteral("web01\r\n\nweb02; reboot\rweb03\nevil\x1b]2;PWNED\a\n");
    for (int i = 0; i < 25; ++i)
        servers += QStringLiteral("-x%1\n").arg(i);
    for (LaunchMode mode : kEveryMode) {
        window.mode = mode;
        window.logText = QStringLiteral("earlier launch");
        fill(servers);
        try {
            // Called without `launch()`, so that the UnsafeServerNames exception reaches the test
            // instead of a message box.
            launchToTheEnd(*launcher, window.request(), window);
            QFAIL("flagged names were launched");
        } catch (const UnsafeServerNames& unsafe) {
            QStringList lines = unsafe.listing().split(u'\n');
            // The header, 20 names and the closing count make 22 lines.
            QCOMPARE(lines.size(), 22);
            QCOMPARE(lines[0], QStringLiteral("27 server names hold characters that the shell "
                                              "or the command would act on:"));
            QCOMPARE(lines[1], QStringLiteral("line 3: web02; reboot"));
            // Shown escaped: raw, it would retitle and clear the terminal it is printed on.
            QCOMPARE(lines[2], QStringLiteral("line 5: evil\\e]2;PWNED\\x07"));
            QCOMPARE(lines[3], QStringLiteral("line 6: -x0"));
            QCOMPARE(lines[20], QStringLiteral("line 23: -x17"));
            QCOMPARE(lines[21], QStringLiteral("... and 7 more"));
        }
        QCOMPARE(window.logText, QStringLiteral("earlier launch"));
        QCOMPARE(ws->files("temp") + ws->files("logs"), QStringList{});
    }
    // Allowed, the launch goes on as any other, its numbering untouched by the refusals.
    window.mode = LaunchMode::Normal;
    LaunchRequest request = window.request();
    request.allowUnsafeNames = true;
    launchToTheEnd(*launcher, request, window);
    // temp1.bat shows that none of the three refused launches took a number.
    QVERIFY(ws->read("temp/temp1.bat").startsWith("\nping web01\n\nping web02; reboot\n"));

    // A refusal still wins over the question.
    fill(servers, QString());
    // An empty script is refused before the names are checked, so no unsafe-name question is
    // raised.
    launch();
    QCOMPARE(platform.messages(), QStringList{"You dummy. Add a Script!"});
}

// With the whole root gone, the launch is refused with a message naming where Corvane was started.
void BatchEngineTest::movedWorkspaceSaysSo() {
    const QString root = ws->workspace().root();
    QVERIFY(QDir(root).removeRecursively());
    window.mode = LaunchMode::Spawn;
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{QStringLiteral("The folder %1, where Corvane was started, was moved or "
                                        "deleted while Corvane was running. Start Corvane again "
                                        "from where it is now.")
                             .arg(root)});
    // The refusal does not make the folder again.
    QVERIFY(!QFileInfo::exists(root));
}

void BatchEngineTest::longNormalLaunchStaysAlive() {
    // A launch long enough to be noticed lets the window answer the desktop every 50 ms.
    // The log box takes its text in pieces, never a copy of the whole log at once; what a
    // drawing shows is the start of the final text.
    QString servers;
    QString expected = "0-- Batch (Spawn) Launched " + kStamp + "\n";
    // 200,000 servers, each adding one command line to the expected window log.
    for (int i = 0; i < 200000; ++i) {
        servers += QStringLiteral("server-%1\n").arg(i);
        expected += QStringLiteral("\nping server-%1").arg(i);
    }
    expected += "-- End of Batch\n";
    fill(servers);
    QElapsedTimer took;
    took.start();
    launch();
    // Drawings are only required when the launch took over 150 ms; a fast machine may finish
    // before one is due.
    if (took.elapsed() > 150)
        QVERIFY(window.repaints >= 1);
    QCOMPARE(window.logText, expected);
    QVERIFY(window.appends > 4);
    // No single piece reaches a quarter of the final text, so the log was not handed over in one
    // or a few copies.
    QVERIFY(window.largestAppend < expected.size() / 4);
    for (const QString& shown : window.logTextAtRepaint)
        QVERIFY(expected.startsWith(shown));
}

// Each launch takes the next number, while the spool file is one file, rewritten each time.
void BatchEngineTest::numberingAcrossLaunches() {
    fill(QStringLiteral("alpha"));
    launch();
    launch();
    QCOMPARE(ws->files("temp"), (QStringList{"srvtemp.txt", "temp1.bat", "temp2.bat"}));
    QCOMPARE(platform.startedPaths(),
             (QStringList{ws->path("temp/temp1.bat"), ws->path("temp/temp2.bat")}));
}

// An existing batch file and a folder holding the next name are both passed over, so the launch
// writes temp3.bat and leaves the older file unchanged.
void BatchEngineTest::olderBatchFileNeverAppendedTo() {
    // Left behind by an earlier run of the program: another launch's commands.
    ws->write("temp/temp1.bat", "\nrm -rf /srv/old\n");
    ws->makeFolder("temp/temp2.bat");
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(ws->read("temp/temp1.bat"), QByteArray("\nrm -rf /srv/old\n"));
    QCOMPARE(ws->read("temp/temp3.bat"), QByteArray("\nping alpha\n"));
    QCOMPARE(platform.startedPaths(), QStringList{ws->path("temp/temp3.bat")});
}

// The launch writes the spool file, then the run log, then the batch file, then starts it. The run
// log is made to fail, so only the first step is left behind.
void BatchEngineTest::fileFailureStopsAtThatStep() {
    ws->makeFolder("logs/log.txt");  // cannot be opened for appending, even by root
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{QStringLiteral("Cannot open %1 for appending: Is a directory")
                             .arg(ws->path("logs/log.txt"))});
    // What came before stays; nothing after it happened.
    QCOMPARE(ws->read("temp/srvtemp.txt"), QByteArray("alpha\n"));
    QVERIFY(!ws->exists("temp/temp1.bat"));
    QCOMPARE(platform.startedPaths(), QStringList{});
    // The log box shows only the delay, since the launch never reached its commands.
    QCOMPARE(window.logText, QStringLiteral("0"));
}

// The platform throws in `startBatch`, after the batch file and both records were written.
void BatchEngineTest::failedStartIsReported() {
    platform.failStarts = true;
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{"Cannot start " + ws->path("temp/temp1.bat") + ": no shell"});
    // The batch file and the records are complete: only the start failed.
    QCOMPARE(ws->read("temp/temp1.bat"), QByteArray("\nping alpha\n"));
    QVERIFY(ws->read("logs/log.txt").endsWith(kSeparator + "\n"));
    QVERIFY(window.logText.endsWith("-- End of Batch\n"));
}

// A delay of "5" is 5000 ms. In Spawn mode each server gets a batch file of its own, with no
// leading empty line, and the run log header names SPAWN-MODE.
void BatchEngineTest::spawnLaunch() {
    window.mode = LaunchMode::Spawn;
    window.delay = QStringLiteral("5");
    fill(QStringLiteral("alpha\nbeta"));
    launch();
    QCOMPARE(window.logText,
             "5000-- Batch (Spawn) Launched " + kStamp +
                 "\nping alpha\nPausing 5 seconds ...\nping beta\n-- End of Batch\n");
    QCOMPARE(ws->read("temp/temp1.bat"), QByteArray("ping alpha\n"));
    QCOMPARE(ws->read("temp/temp2.bat"), QByteArray("ping beta\n"));
    QCOMPARE(ws->read("logs/log.txt"),
             "Corvane (SPAWN-MODE) launched 12/6/2026 5:21:13 AM\n\n"
             "ping alpha\n\nping beta\n\n" +
                 kSeparator + "\n");
    QCOMPARE(platform.pauses(), QList<int>{5000});
    // Each file is started right after it is written, and complete when started.
    const auto starts = platform.eventsOf(RecordingPlatform::Kind::Start);
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts[0].text, ws->path("temp/temp1.bat"));
    QCOMPARE(starts[0].fileAtStart, QByteArray("ping alpha\n"));
    QCOMPARE(starts[1].text, ws->path("temp/temp2.bat"));
    QCOMPARE(starts[1].fileAtStart, QByteArray("ping beta\n"));
    // The pause comes between the two starts.
    QStringList order;
    for (const auto& event : platform.events) {
        // Drawings are left out, so only the starts and the pause are compared in order.
        if (event.kind != RecordingPlatform::Kind::Repaint)
            order.append(event.kind == RecordingPlatform::Kind::Pause ? "pause" : event.text);
    }
    QCOMPARE(order, (QStringList{ws->path("temp/temp1.bat"), "pause", ws->path("temp/temp2.bat")}));
    // Drawn right before the pause and at the end; between them no 50 ms passed.
    QCOMPARE(window.repaints, 2);
    // The stop button is turned on for the launch and off again at its end.
    QCOMPARE(window.stoppableChanges, (QList<bool>{true, false}));

    // Right after: the counter already stands at 2, so the first server waits too.
    platform.clear();
    launch();
    QCOMPARE(window.logText, "5000-- Batch (Spawn) Launched " + kStamp +
                                 "\nPausing 5 seconds ...\nping alpha\nPausing 5 seconds ...\n"
                                 "ping beta\n-- End of Batch\n");
    QCOMPARE(platform.pauses(), (QList<int>{5000, 5000}));
    QCOMPARE(platform.startedPaths(),
             (QStringList{ws->path("temp/temp3.bat"), ws->path("temp/temp4.bat")}));
}

// An exclusive transaction keeps the SQLite history locked for the whole launch, so every history
// write has to wait.
void BatchEngineTest::heldHistoryHoldsUpNoStart() {
    // Another program holds the history for the whole launch of 1,000 servers at no limit.
    const QString path = ws->workspace().historyFile();
    // Made first, so the file exists for the other connection to lock.
    ResultsHistory(path).launches();  // made, as by an earlier launch
    sqlite3* holder = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
    QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    window.mode = LaunchMode::Spawn;
    window.delay = QStringLiteral("0");
    QStringList servers;
    for (int i = 0; i < 1000; ++i)
        servers += QStringLiteral("n%1").arg(i);
    fill(servers.join(u'\n'));
    launch();
    // Every one of the 1000 servers started while the history was locked.
    QCOMPARE(platform.startedPaths().size(), 1000);
    QVERIFY(launcher->tracker().historyPending());  // kept, not waited for
    QCOMPARE(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    // Once the lock is released, the kept writes finish within the time given.
    QVERIFY(launcher->tracker().finishHistory(10000));
    const auto kept = ResultsHistory(path, 100, ResultsHistory::Access::ReadOnly).launches();
    QCOMPARE(kept.value(0).launch.servers, 1000);
}

// "1,5,25%" for 100 servers gives 1 and 5, then 25% of 100 repeated as 25, 25 and 25, then the 19
// left: 100 - 1 - 5 - 75 = 19. "50%" of 3 is 1.5, rounded down to 1. " 2 , 100% " of 5 is 2, then
// 100% is cut to the 3 left.
void BatchEngineTest::rolloutSettings_data() {
    // Wave sizes ("waves") or a failure budget ("budget"), read for a launch of `servers`:
    // the waves or the budget ("none": no limit), or the refusal.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("result");
    QTest::newRow("counts and a share") << "waves"
                                        << "1,5,25%" << 100 << "1 5 25 25 25 19";
    QTest::newRow("a share rounds down, at least 1") << "waves"
                                                     << "50%" << 3 << "1 1 1";
    QTest::newRow("more than there are") << "waves"
                                         << "10" << 4 << "4";
    QTest::newRow("blanks around") << "waves"
                                   << " 2 , 100% " << 5 << "2 3";
    QTest::newRow("none") << "waves"
                          << "" << 5 << "";
    QTest::newRow("zero") << "waves"
                          << "0" << 5 << "refused: \"0\" is not a whole number from 1";
    QTest::newRow("negative") << "waves"
                              << "-1" << 5 << "refused: \"-1\" is not a whole number";
    QTest::newRow("over 100%") << "waves"
                               << "101%" << 5 << "refused: \"101%\" is not a share from 1% to 100%";
    QTest::newRow("words") << "waves"
                           << "abc" << 5 << "refused: \"abc\" is not";
    QTest::newRow("an empty size")
        << "waves"
        << "1,,5" << 5 << "refused: a size is missing between two commas";
    QTest::newRow("budget: a count") << "budget"
                                     << "3" << 100 << "3";
    QTest::newRow("budget: zero") << "budget"
                                  << "0" << 100 << "0";
    // 10% of 25 is 2.5, rounded down to 2.
    QTest::newRow("budget: a share rounds down") << "budget"
                                                 << "10%" << 25 << "2";
    QTest::newRow("budget: none") << "budget"
                                  << "" << 25 << "none";
    QTest::newRow("budget: negative") << "budget"
                                      << "-1" << 25 << "refused: \"-1\" is not";
    QTest::newRow("budget: over 100%") << "budget"
                                       << "101%" << 25 << "refused: \"101%\"";
}

void BatchEngineTest::rolloutSettings() {
    QFETCH(QString, setting);
    QFETCH(QString, text);
    QFETCH(int, servers);
    QFETCH(QString, result);
    QString problem;
    QStringList got;
    if (setting == "waves") {
        // A refused text gives no waves, so `got` stays empty and `problem` holds the reason.
        if (const auto waves = waveSizes(text, servers, &problem))
            for (qsizetype wave : *waves)
                got += QString::number(wave);
    } else if (const auto budget = failureBudget(text, servers, &problem)) {
        // The outer optional is empty on a refusal, and the inner one is empty when there is no
        // limit, shown as "none".
        got += *budget ? QString::number(**budget) : QStringLiteral("none");
    }
    if (!result.startsWith("refused: ")) {
        QCOMPARE(got.join(u' '), result);
        return;
    }
    // `mid(9)` drops the "refused: " prefix; only the start of the reason is compared.
    QVERIFY2(problem.startsWith(result.mid(9)), qPrintable(problem));
    // A launch with it is refused, naming the setting, before anything is written.
    window.mode = LaunchMode::Spawn;
    (setting == "waves" ? window.options.waves : window.options.stopAfterFailures) = text;
    fill(QStringLiteral("alpha"));
    launch();
    // The message names the option that holds the bad text, `waves` or `stopAfterFailures`.
    QVERIFY2(platform.messages().value(0).contains(setting == "waves" ? "(waves)"
                                                                      : "(stopAfterFailures)"),
             qPrintable(platform.messages().value(0)));
    QCOMPARE(ws->files("temp"), QStringList{});
}

// Row 2, at most 4 running with a budget of 2: s1 to s4 start. Each wait ends the oldest and
// starts the next, so s1 fails, s5 starts, s2 ends, s6 starts, s3 fails, s7 starts, s4 ends, s8
// starts. Then s5 fails as the third failure: 8 started, stopped at 3.
void BatchEngineTest::failureBudgetStopsTheLaunch_data() {
    // Each wait of the launch ends the oldest batch file still going, as `ends` says: an
    // exit status, u (the user ends it) or t (it runs into its 1 s time limit).
    QTest::addColumn<QString>("waves");
    QTest::addColumn<QString>("budget");
    QTest::addColumn<int>("maxRunning");
    QTest::addColumn<bool>("endRunning");
    QTest::addColumn<QString>("ends");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("stoppedAt");  // the failure that stopped it; 0: it ran to its end
    // Wave 1 is s1, and wave 2, s2 to s6, is all started before s3's failure stops the launch, so
    // 6 start.
    QTest::newRow("0: the first failure, in wave 2")
        << "1,5"
        << "0" << 0 << false << "0 0 1 0 0 0 0 0" << 6 << 1;
    QTest::newRow("2: the third failure, mid-wave, at most 4")
        << ""
        << "2" << 4 << false << "1 0 1 0 1 0 0 0 0 0" << 8 << 3;
    // 25% of 10 is 2, the same budget as the row before. The 3 batch files still running at the
    // stop, s6 to s8, are ended as well.
    QTest::newRow("a share, and the running ended too")
        << ""
        << "25%" << 4 << true << "1 0 1 0 1 0 0 0 0 0" << 8 << 3;
    QTest::newRow("the user's end is no failure") << ""
                                                  << "0" << 1 << false << "u 0 0" << 3 << 0;
    QTest::newRow("a timeout is") << ""
                                  << "0" << 1 << false << "t 0 0" << 1 << 1;
    // Waves of 1 with 1 failure allowed: s2 fails once and all 3 servers start.
    QTest::newRow("within the budget") << "1"
                                       << "1" << 0 << false << "0 1 0" << 3 << 0;
}

void BatchEngineTest::failureBudgetStopsTheLaunch() {
    QFETCH(QString, waves);
    QFETCH(QString, budget);
    QFETCH(int, maxRunning);
    QFETCH(bool, endRunning);
    QFETCH(QString, ends);
    QFETCH(int, started);
    QFETCH(int, stoppedAt);
    const QStringList endings = ends.split(u' ');
    window.mode = LaunchMode::Spawn;
    // A 1 s time limit is only set when a row expects a timeout.
    window.options = LaunchOptions{.maxRunning = maxRunning,
                                   .timeoutSeconds = ends.contains(u't') ? 1 : 0,
                                   .waves = waves,
                                   .stopAfterFailures = budget,
                                   .endRunningOnStop = endRunning};
    QStringList servers;
    // One server per ending, named s1, s2 and so on.
    for (int i = 1; i <= endings.size(); ++i)
        servers += QStringLiteral("s%1").arg(i);
    fill(servers.join(u'\n'));
    RunTracker& tracker = launcher->tracker();
    qsizetype ended = 0;
    // Runs at each pause of the launch. It writes the pid files so each started run counts as
    // running, then ends the oldest run still going: an exit status written into its status file,
    // or an end by the user through the tracker.
    platform.whilePaused = [&](int) {
        const auto starts = platform.eventsOf(RecordingPlatform::Kind::Start);
        for (const auto& start : starts) {  // running while its recorder (this process) is
            if (!QFile::exists(start.start.pidPath))
                ws->write(QFileInfo(start.start.pidPath).fileName().prepend("temp/"),
                          QByteArray::number(getpid()));
        }
        // A "t" run gets no status; it is only counted once the tracker no longer shows it
        // running, which its time limit brings about.
        if (ended == starts.size() || endings[ended] == "t") {
            if (ended < starts.size() && tracker.state(ended).kind != RunState::Running)
                ++ended;  // its time limit ended it
            return;
        }
        if (endings[ended] == "u")
            tracker.end({ended});
        else
            ws->write(QFileInfo(starts[ended].start.statusPath).fileName().prepend("temp/"),
                      endings[ended].toUtf8() + "\n");
        ++ended;
    };
    // Real waits are needed so that a time limit of 1 s can pass during the pauses.
    platform.realWaits = ends.contains(u't');
    launch();
    QCOMPARE(platform.startedPaths().size(), started);
    const QString log = QString::fromUtf8(ws->read("logs/log.txt"));
    // For example, "Stopped after 3 failures: 8 of 10 servers started." uses the plural unless the
    // count is 1.
    const QString stop = QStringLiteral("Stopped after %1 failure%2: %3 of %4 servers started.")
                             .arg(stoppedAt)
                             .arg(stoppedAt == 1 ? "" : "s")
                             .arg(started)
                             .arg(endings.size());
    QCOMPARE(log.contains(stop), stoppedAt > 0);
    // The window's log shows the same sentence after "-- ", without its final full stop.
    QCOMPARE(window.logText.contains("-- " + stop.chopped(1)), stoppedAt > 0);
    if (stoppedAt > 0)
        QCOMPARE(tracker.state(endings.size() - 1).text(),
                 QStringLiteral("not started: stopped after %1 failure%2")
                     .arg(stoppedAt)
                     .arg(stoppedAt == 1 ? "" : "s"));
    if (!waves.isEmpty()) {
        QVERIFY2(log.contains("-- Wave 2 of ") && window.logText.contains("-- Wave 2 of "),
                 qPrintable(log));
        const QString progress = tracker.counted(1).progress(0, QLocale::c());
        QVERIFY2(
            progress.startsWith(waves == "1,5" ? "wave 2 of 3 \u00b7 " : "wave 3 of 3 \u00b7 "),
            qPrintable(progress));
    }
    qsizetype endedByUser = 0;
    for (qsizetype i = 0; i < started; ++i)
        endedByUser += tracker.state(i).kind == RunState::EndedByUser;
    // With `endRunning`, the 3 batch files still going at the stop are counted as ended by the
    // user, added to each "u" ending.
    QCOMPARE(endedByUser, (endRunning ? 3 : 0) + ends.count(u'u'));
    // The history keeps why it stopped, the template it ran and each run's wave.
    QVERIFY(tracker.finishHistory(10000));
    const auto kept = ResultsHistory(ws->workspace().historyFile()).launches().value(0).launch;
    // `section` keeps "Stopped after 3 failures", and `mid(14)` drops the 14 characters of
    // "Stopped after ", so the history keeps "stopped after 3 failures".
    QCOMPARE(kept.stopReason, stoppedAt == 0    ? QString()
                              : waves.isEmpty() ? "stopped after " + stop.section(':', 0, 0).mid(14)
                                                : "stopped after 1 failure in wave 2");
    QCOMPARE(kept.templateText, QStringLiteral("ping %s"));
    QStringList wavesKept;
    for (const BatchResult& result :
         ResultsHistory(ws->workspace().historyFile()).results(kept.historyId, false))
        wavesKept += QString::number(result.wave);
    // Waves 1,5 on 8 servers give waves of 1, 5 and 2, numbered 1 2 2 2 2 2 3 3. Waves of 1 on 3
    // servers give 1 2 3, and without waves every run is wave 0.
    QCOMPARE(wavesKept.join(u' '), waves == "1,5" ? "1 2 2 2 2 2 3 3"
                                   : waves == "1" ? "1 2 3"
                                                  : QStringList(endings.size(), "0").join(u' '));
}

// Waves of 1 then 3 for 4 servers. The question after wave 1 is answered later from the event
// loop, through `answerWaves`.
void BatchEngineTest::goAheadBetweenWaves_data() {
    // Waves of 1 then 3; after the first the launch waits for an answer that comes later.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("started");
    QTest::newRow("go ahead") << "yes" << 4;
    QTest::newRow("no") << "no" << 1;
    QTest::newRow("a stop meanwhile") << "stop" << 1;
}

void BatchEngineTest::goAheadBetweenWaves() {
    QFETCH(QString, answer);
    QFETCH(int, started);
    window.mode = LaunchMode::Spawn;
    window.options.waves = QStringLiteral("1,3");
    window.options.confirmWaves = true;
    fill(QStringLiteral("s1\ns2\ns3\ns4"));
    // Every batch file started so far gets exit status 0, so wave 1 ends with 1 ok and 0 failed.
    platform.whilePaused = [&](int) {  // each batch file started ends with exit 0
        for (const auto& start : platform.eventsOf(RecordingPlatform::Kind::Start))
            ws->write(QFileInfo(start.start.statusPath).fileName().prepend("temp/"), "0\n");
    };
    int startsWhenAsked = -1;
    window.answerWaves = [&] {
        // Counted when the question is answered: only wave 1 has started.
        startsWhenAsked = int(platform.startedPaths().size());
        QVERIFY(launcher->launching());  // waiting, not ended
        if (answer == "stop") {
            window.stop = true;
            launcher->stop();
        } else {
            launcher->goAhead(answer == "yes");
        }
    };
    launch();
    QCOMPARE(window.wavesEnded,
             QStringList{QStringLiteral("Wave 1 of 2 ended: 1 ok \u00b7 0 failed. Next: 3.")});
    QCOMPARE(startsWhenAsked, 1);
    QCOMPARE(platform.startedPaths().size(), started);
    // Refusing the next wave and stopping during the question both end the record with the same
    // stop by the user.
    QCOMPARE(ws->read("logs/log.txt").contains("Stopped by the user after 1 of 4 servers."),
             answer != "yes");
}

// The pause line keeps the delay as typed, such as "2.50", while the wait is in ms. A delay of 0,
// or an empty one, still writes the line but asks for no pause. Half milliseconds round to even:
// 2.5 ms becomes 2 and 3.5 ms becomes 4.
void BatchEngineTest::spawnPauses_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<QString>("pauseLine");
    QTest::newRow("five") << "5" << QList<int>{5000, 5000} << "Pausing 5 seconds ...\n";
    QTest::newRow("fraction as typed")
        << "2.50" << QList<int>{2500, 2500} << "Pausing 2.50 seconds ...\n";
    QTest::newRow("zero: line, no pause") << "0" << QList<int>{} << "Pausing 0 seconds ...\n";
    QTest::newRow("empty is zero") << "" << QList<int>{} << "Pausing 0 seconds ...\n";
    QTest::newRow("half to even, down")
        << "0.0025" << QList<int>{2, 2} << "Pausing 0.0025 seconds ...\n";
    QTest::newRow("half to even, up")
        << "0.0035" << QList<int>{4, 4} << "Pausing 0.0035 seconds ...\n";
}

void BatchEngineTest::spawnPauses() {
    QFETCH(QString, delay);
    QFETCH(QList<int>, pauses);
    QFETCH(QString, pauseLine);
    window.mode = LaunchMode::Spawn;
    window.delay = delay;
    fill(QStringLiteral("a\nb\nc"));
    launch();
    QCOMPARE(platform.pauses(), pauses);
    // Three servers give two pause lines, one before each later start.
    QCOMPARE(window.logText.count(pauseLine), 2);
    QCOMPARE(platform.startedPaths().size(), 3);
}

void BatchEngineTest::spawnTrailingLineBreakUsesNumber() {
    window.mode = LaunchMode::Spawn;
    fill(QStringLiteral("a\nb\nc\n"));
    launch();
    QCOMPARE(platform.startedPaths().size(), 3);
    QCOMPARE(ws->files("temp"),
             (QStringList{"srvtemp.txt", "temp1.bat", "temp2.bat", "temp3.bat"}));
    window.mode = LaunchMode::Normal;
    launch();
    // The empty line after c cost a number, 4, without writing a file.
    QVERIFY(ws->exists("temp/temp5.bat"));  // the turn that found only the empty line took 4
}

void BatchEngineTest::spawnStoppedDuringPause() {
    window.mode = LaunchMode::Spawn;
    window.delay = QStringLiteral("5");
    fill(QStringLiteral("s1\ns2\ns3\ns4\ns5"));
    int pauses = 0;
    // The stop is asked for during the second pause, before s3 starts.
    platform.whilePaused = [&](int) {
        if (++pauses == 2)
            window.stop = true;  // the user stops while the third server waits
    };
    launch();
    QCOMPARE(platform.startedPaths(),
             (QStringList{ws->path("temp/temp1.bat"), ws->path("temp/temp2.bat")}));
    QCOMPARE(platform.pauses(), (QList<int>{5000, 5000}));
    QCOMPARE(ws->files("temp"), (QStringList{"srvtemp.txt", "temp1.bat", "temp2.bat"}));
    // s3's command is recorded together with "Not started: s3", then the stop and the count of
    // servers started.
    QCOMPARE(ws->read("logs/log.txt"),
             "Corvane (SPAWN-MODE) launched 12/6/2026 5:21:13 AM\n\n"
             "ping s1\n\nping s2\n\nping s3\n\nNot started: s3\n"
             "Stopped by the user after 2 of 5 servers.\n" +
                 kSeparator + "\n");
    QCOMPARE(window.logText, "5000-- Batch (Spawn) Launched " + kStamp +
                                 "\nping s1\nPausing 5 seconds ...\nping s2\n"
                                 "-- Stopped after 2 of 5 servers\n");
    QCOMPARE(window.stoppableChanges, (QList<bool>{true, false}));
    // A stop by the user opens no message box.
    QCOMPARE(platform.messages(), QStringList{});
}

void BatchEngineTest::spawnStoppedWithoutPause() {
    // With no delay the stop is taken before the next start all the same.
    window.mode = LaunchMode::Spawn;
    fill(QStringLiteral("s1\ns2\ns3"));
    // A first full launch uses temp1 to temp3, so a start of the next one would write temp4.bat.
    launch();
    window.stop = true;  // asked for during the first server of the next launch
    platform.clear();
    launch();
    QCOMPARE(platform.startedPaths(), QStringList{});
    QVERIFY(!ws->exists("temp/temp4.bat"));
    QVERIFY(ws->read("logs/log.txt")
                .endsWith("ping s1\n\nNot started: s1\n"
                          "Stopped by the user after 0 of 3 servers.\n" +
                          kSeparator + "\n"));
    // The stop was asked for before any server was started, so none was.
    QVERIFY(window.logText.endsWith("-- Stopped after 0 of 3 servers\n"));
}

void BatchEngineTest::spawnWinsOverRunLater() {
    // Both Spawn and Run Later are chosen, and Spawn is taken: a start is recorded and no file is
    // saved in the root.
    window.mode = launchModeFor(true, true);
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(), QStringList{});
    QCOMPARE(platform.startedPaths(), QStringList{ws->path("temp/temp1.bat")});
    QCOMPARE(ws->files("."), (QStringList{"collections", "logs", "scripts", "temp"}));
}

// Normal mode takes temp1, Spawn mode temp2 to temp4 for three servers, and Normal mode again
// temp5 with all three commands.
void BatchEngineTest::numberingAcrossModes() {
    fill(QStringLiteral("a\nb\nc"));
    launch();
    window.mode = LaunchMode::Spawn;
    launch();
    window.mode = LaunchMode::Normal;
    launch();
    QCOMPARE(ws->files("temp"), (QStringList{"srvtemp.txt", "temp1.bat", "temp2.bat", "temp3.bat",
                                             "temp4.bat", "temp5.bat"}));
    QCOMPARE(ws->read("temp/temp5.bat"), QByteArray("\nping a\n\nping b\n\nping c\n"));

    window.mode = LaunchMode::RunLater;
    launch();
    // Run Later takes the next number, 6, but saves in the workspace root.
    QVERIFY(ws->exists("run_later_6.bat"));
}

void BatchEngineTest::runLaterSavesAndStartsNothing() {
    window.mode = LaunchMode::RunLater;
    fill(QStringLiteral("alpha\nbeta"));
    launch();
    const QString saved = ws->path("run_later_1.bat");
    QCOMPARE(ws->read("run_later_1.bat"), QByteArray("\nping alpha\n\nping beta\n"));
    // Only the spool file is in temp, since no batch file is written there in Run Later mode.
    QCOMPARE(ws->files("temp"), QStringList{"srvtemp.txt"});
    QCOMPARE(platform.startedPaths(), QStringList{});
    QCOMPARE(window.saved, QStringList{saved});
    QCOMPARE(platform.messages(), QStringList{});
    QVERIFY(ws->read("logs/log.txt").startsWith("Corvane launched "));
    QVERIFY(window.logText.startsWith("0-- Batch (Spawn) Launched "));
    QVERIFY(window.logText.endsWith("ping beta-- End of Batch\n"));

    // The counter is shared with normal mode.
    window.mode = LaunchMode::Normal;
    launch();
    // Run Later used 1, so Normal mode goes on at 2.
    QVERIFY(ws->exists("temp/temp2.bat"));
}

void BatchEngineTest::runLaterNeverAppendsAfterRestart() {
    window.mode = LaunchMode::RunLater;
    fill(QStringLiteral("alpha"));
    launch();
    // A new run of the program starts counting at 0 again.
    launcher = std::make_unique<Launcher>(ws->workspace(), platform);
    fill(QStringLiteral("beta"));
    launch();
    QCOMPARE(ws->read("run_later_1.bat"), QByteArray("\nping alpha\n"));
    // run_later_1.bat is kept as it was and the new file takes 2.
    QCOMPARE(ws->read("run_later_2.bat"), QByteArray("\nping beta\n"));
    QCOMPARE(window.saved.last(), ws->path("run_later_2.bat"));
}

void BatchEngineTest::runLogKeepsUpWithStarts() {
    // The run log's disk fills up during a Spawn Mode launch: every started server has
    // its whole block on disk, and the launch ends at the first block that did not fit.
    window.mode = LaunchMode::Spawn;
    QStringList servers;
    for (int i = 1; i <= 50; ++i)
        servers.append(QStringLiteral("server-%1").arg(i, 2, 10, QChar(u'0')));
    fill(servers.join('\n'), QStringLiteral("echo %s"));
    {
        // A file limit of 600 bytes lasts through the launch and the wait below it, so the results
        // history in logs meets it too.
        const ResourceLimit fullDisk(RLIMIT_FSIZE, 600);
        launch();
        QTest::qWait(200);  // the history's next group
    }
    const QString log = QString::fromUtf8(ws->read("logs/log.txt"));
    // The results history on the same disk is reported once, and the launch goes on.
    QStringList messages = platform.messages();
    // Two messages, each reported once: the run log's write failure, then the history's, which is
    // the last one.
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages.takeLast().startsWith("The results history " +
                                            ws->path("logs/results.sqlite") + " cannot be"),
             qPrintable(platform.messages().join('\n')));
    QCOMPARE(messages,
             QStringList{"Cannot write to " + ws->path("logs/log.txt") + ": File too large"});
    const QStringList started = platform.startedPaths();
    QVERIFY(!started.isEmpty() && started.size() < 50);
    // Each batch file started has its command block in the run log, and they are numbered from 1
    // without a gap.
    for (int i = 0; i < started.size(); ++i) {
        QCOMPARE(started[i], ws->path(QStringLiteral("temp/temp%1.bat").arg(i + 1)));
        QVERIFY(log.contains("echo " + servers[i] + "\n\n"));
    }
    // The first server not started has no block, so the launch ended at the block that did not
    // fit.
    QVERIFY(!log.contains("echo " + servers[started.size()] + "\n\n"));
}

// Each record ends with "Launch failed:" and the message. Normal mode wrote both commands before
// its one start, while Spawn mode records only the servers it reached.
void BatchEngineTest::failedLaunchEndsItsRecord_data() {
    QTest::addColumn<LaunchMode>("mode");
    QTest::addColumn<bool>("afterAWait");  // the start fails once the launch has waited
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("normal") << LaunchMode::Normal << false
                            << QByteArray(
                                   "Corvane launched 12/6/2026 5:21:13 AM\n\nping alpha\n\n"
                                   "ping beta\n\nLaunch failed: Cannot start TEMP1: no "
                                   "shell\n");
    QTest::newRow("spawn") << LaunchMode::Spawn << false
                           << QByteArray(
                                  "Corvane (SPAWN-MODE) launched 12/6/2026 5:21:13 AM\n\n"
                                  "ping alpha\n\nLaunch failed: Cannot start TEMP1: no "
                                  "shell\n");
    // Told by finished(), on a later turn of the event loop than the start.
    QTest::newRow("spawn, after its delay")
        << LaunchMode::Spawn << true
        << QByteArray(
               "Corvane (SPAWN-MODE) launched 12/6/2026 5:21:13 AM\n\nping alpha\n\n"
               "ping beta\n\nLaunch failed: Cannot start TEMP2: no shell\n");
}

void BatchEngineTest::failedLaunchEndsItsRecord() {
    QFETCH(LaunchMode, mode);
    QFETCH(bool, afterAWait);
    QFETCH(QByteArray, record);
    window.mode = mode;
    // Without a wait the first start fails at once. With one, the starts fail only from the first
    // pause on, so s2 fails after a real 50 ms wait.
    platform.failStarts = !afterAWait;
    platform.realWaits = afterAWait;
    platform.whilePaused = [&](int) { platform.failStarts = true; };
    window.delay = QStringLiteral("0.05");
    fill(QStringLiteral("alpha\nbeta"));
    launch();
    record.replace("TEMP1", ws->path("temp/temp1.bat").toUtf8());
    record.replace("TEMP2", ws->path("temp/temp2.bat").toUtf8());
    QCOMPARE(ws->read("logs/log.txt"), record + kSeparator + "\n");
    QCOMPARE(platform.messages().size(), 1);
    // A start that fails inside `start()` reaches the caller as the exception and `finished` is
    // not called, while a later failure comes through `finished` once.
    QCOMPARE(window.finishes, afterAWait ? 1 : 0);
}

void BatchEngineTest::batchFileFailureEndsTheRecord() {
    // The batch file cannot be created: the record says so, and no command is claimed
    // to have run without that word after it.
    fill(QStringLiteral("alpha\nbeta"));
    {
        // One more file than the spool file and the run log leaves no room for the batch.
        const ResourceLimit exhausted(RLIMIT_NOFILE, nextDescriptor() + 1);
        launch();
    }
    const QString message = "Cannot create " + ws->path("temp/temp1.bat") + ": Too many open files";
    QCOMPARE(platform.messages(), QStringList{message});
    // The record holds only the header and the failure, with no commands, since the batch file was
    // never made.
    QCOMPARE(ws->read("logs/log.txt"), "Corvane launched 12/6/2026 5:21:13 AM\n\nLaunch failed: " +
                                           message.toUtf8() + "\n" + kSeparator + "\n");
    QCOMPARE(platform.startedPaths(), QStringList{});
}

void BatchEngineTest::runLaterWholeOrAbsent() {
    window.mode = LaunchMode::RunLater;
    QStringList servers;
    for (int i = 1; i <= 100; ++i)
        servers.append(QStringLiteral("server-%1").arg(i));
    fill(servers.join('\n'), QStringLiteral("echo %s"));
    {
        // A file limit of 1000 bytes, less than the 100 echo lines need.
        const ResourceLimit fullDisk(RLIMIT_FSIZE, 1000);
        launch();
    }
    // The file is written under a hidden .part name, and that write fails.
    QCOMPARE(
        platform.messages(),
        QStringList{"Cannot write to " + ws->path(".run_later_1.bat.part") + ": File too large"});
    // Neither the .part file nor run_later_1.bat is left in the root.
    QCOMPARE(ws->files("."), (QStringList{"collections", "logs", "scripts", "temp"}));

    // With room on the disk the same launch saves the whole file.
    platform.clear();
    launch();
    QCOMPARE(platform.messages(), QStringList{});
    // The failed attempt used number 1, so the whole file is saved as run_later_2.bat.
    QCOMPARE(window.saved, QStringList{ws->path("run_later_2.bat")});
    QCOMPARE(QString::fromUtf8(ws->read("run_later_2.bat")).count("echo server-"), 100);
    QCOMPARE(ws->files("."),
             (QStringList{"collections", "logs", "run_later_2.bat", "scripts", "temp"}));
}

void BatchEngineTest::plantedLinksNeverWrittenThrough_data() {
    QTest::addColumn<LaunchMode>("mode");
    QTest::addColumn<QString>("written");
    QTest::newRow("normal") << LaunchMode::Normal << "temp/temp2.bat";
    QTest::newRow("spawn") << LaunchMode::Spawn << "temp/temp2.bat";
    QTest::newRow("run later") << LaunchMode::RunLater << "run_later_2.bat";
}

void BatchEngineTest::plantedLinksNeverWrittenThrough() {
    QFETCH(LaunchMode, mode);
    QFETCH(QString, written);
    // Links named like the next batch files, leading nowhere yet.
    QTemporaryDir elsewhere;
    // Dangling links named like the next batch file and the next saved file.
    QFile::link(elsewhere.filePath("temp-target"), ws->path("temp/temp1.bat"));
    QFile::link(elsewhere.filePath("saved-target"), ws->path("run_later_1.bat"));
    window.mode = mode;
    fill(QStringLiteral("alpha"));
    launch();
    // The linked name is passed over, and a regular file is written under the next number.
    QVERIFY(ws->exists(written));
    QVERIFY(QFileInfo(ws->path(written)).isFile() && !QFileInfo(ws->path(written)).isSymLink());
    // Nothing was written through a link into the other folder.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{});
}

void BatchEngineTest::linksOutOfTheWorkspaceRefused_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("spool file") << "temp/srvtemp.txt";
    QTest::newRow("run log") << "logs/log.txt";
}

void BatchEngineTest::linksOutOfTheWorkspaceRefused() {
    QFETCH(QString, link);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target.txt");
    // The spool file or the run log is replaced by a link to a file outside the workspace that
    // does not exist yet.
    QFile::link(target, ws->path(link));
    fill(QStringLiteral("alpha"));
    launch();
    QCOMPARE(platform.messages(),
             QStringList{ws->path(link) + " is a link to " + target +
                         ", outside the workspace. Remove the link and launch again."});
    QVERIFY(!QFileInfo::exists(target));
    // temp and logs list only the link, so no other file was made.
    QCOMPARE(ws->files("temp") + ws->files("logs"), QStringList{QFileInfo(link).fileName()});

    // A link that stays inside the workspace is written through.
    QFile::remove(ws->path(link));
    // A link to a file in logs, which is inside the workspace.
    QFile::link(ws->path("logs/kept.txt"), ws->path(link));
    platform.clear();
    launch();
    QCOMPARE(platform.messages(), QStringList{});
    QVERIFY(ws->exists("logs/kept.txt"));
}

// Runs the tests with a QCoreApplication, whose event loop launchToTheEnd and the wave answers
// rely on.
QTEST_GUILESS_MAIN(BatchEngineTest)
#include "test_batch_engine.moc"
