/*
 * Checks how the program follows batch-file runs and keeps their results. A run list reads each
 * run's recorder files (output, exit status, process id) into states and retries. TerminalText and
 * OutputFollower turn recorded bytes into shown text. Server-name folding, unified diffs and
 * reports present a launch, and a SQLite results history keeps launches across program runs, with
 * grouping, pruning, migration and lock handling. Most tests write the recorder files by hand in a
 * temporary workspace and read the states back. A few start real shells through the desktop
 * platform or fork processes, and the history tests often reopen the file, read-only or writable,
 * to see what reached disk.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "common/errors.h"
#include "common/text_file.h"
#include "desktop/desktop_platform.h"
#include "runs/launch_report.h"
#include "runs/launch_results.h"
#include "runs/name_ranges.h"
#include "runs/output_diff.h"
#include "runs/output_follower.h"
#include "runs/results_history.h"
#include "runs/run_list.h"
#include "runs/run_tracker.h"
#include "runs/terminal_text.h"
#include "support/dead_process.h"
#include "support/temp_workspace.h"

namespace {

// The run-list tag that recordOf writes into the middle of every record file name, so the names
// recordOf gives only match runs of a RunList made with kTag.
const QString kTag = QStringLiteral("t");

// Builds a Run for temp<number>.bat in the workspace without starting anything. startedPid stays 0
// unless a test passes the id of a process that plays the run's terminal, live or ended.
Run runOf(const TempWorkspace& ws, int launch, int number, LaunchMode mode,
          const QByteArray& servers, qsizetype count, qint64 startedPid = 0) {
    return Run{.launch = launch,
               .mode = mode,
               .batchPath = ws.workspace().tempBatch(number),
               .tag = kTag,
               .startedPid = startedPid,
               .serverText = servers,
               .serverCount = count};
}

// What the recorder of temp<number>.bat leaves, in this test's program run.
QString recordOf(int number, const char* suffix) {
    // With number 3 and suffix "status" this gives temp/temp3.t.status; the ".t." is kTag, so
    // these paths match only lists made with it.
    return QStringLiteral("temp/temp%1.t.%2").arg(number).arg(QLatin1String(suffix));
}

// The batch file `number` started on the real recorder, noted in `runs`.
void startRecorded(DesktopPlatform& platform, RunList& runs, const TempWorkspace& ws, int number,
                   const QByteArray& script) {
    // The batch file must exist before startBatch hands it to the shell.
    ws.write(QStringLiteral("temp/temp%1.bat").arg(number), script);
    // Fields in declaration order: a launch of its own, no start time, Spawn mode, the batch path,
    // the list's own tag, no pid yet, one server named alpha.
    Run run{runs.beginLaunch(), QDateTime(), LaunchMode::Spawn, ws.workspace().tempBatch(number),
            runs.tag(),         0,           "alpha",           1};
    // Its owner goes at once: the run list reads the run's files and the process's id only.
    run.startedPid = platform
                         .startBatch(BatchStart{run.batchPath, QString(), run.outputPath(),
                                                run.statusPath(), run.pidPath()})
                         ->pid();
    // The run goes into the list with its started process id already set.
    runs.add(std::move(run));
}

// The state text the run list gives run `index` from a look at its files, so files written just
// before a call are seen.
QString stateText(RunList& runs, qsizetype index) {
    return runs.look(index).text();
}

}  // namespace

// Each private slot is one test. A slot with a _data twin runs once per row the twin adds, and
// fetches that row's columns by name with QFETCH.
class RunsTest : public QObject {
    Q_OBJECT

  private slots:
    void spawnLaunchStatesAndRetry();
    void failedNormalLaunchRetriesAll();
    void retryLeavesRunningRunsOut();
    void cleanUpKeepsRows();
    void terminalThatNeverRanTheBatchFile();
    void earlierProgramRunsRecorderIsNotRead();
    void terminalText_data();
    void terminalText();
    void terminalTextPieceByPiece();
    void largeOutputShowsItsEnd();
    void followerReadsOnlyWhatWasAdded();
    void savedOutputIsTheWholeOutput();
    void failedSaveLeavesTheOldFile();
    void savingCleanedUpOutputSaysSo();
    void foldedNames_data();
    void foldedNames();
    void groupsOfALaunch();
    void summaryCountsServers();
    void diffOfOutputs_data();
    void diffOfOutputs();
    void historyOutlivesTheProgram();
    void historyKeepsTheNewestLaunches();
    void changesAreWrittenInGroups_data();
    void changesAreWrittenInGroups();
    void busyHistoryDelaysOnlyTheWriting_data();
    void busyHistoryDelaysOnlyTheWriting();
    void heldHistoryIsWaitedFor_data();
    void heldHistoryIsWaitedFor();
    void earlierLayoutsAreMigrated_data();
    void earlierLayoutsAreMigrated();
    void killedWriterLeavesASoundHistory();
    void unreadableHistoryIsRenamedAside();
    void trackerTellsEachChangeOnce_data();
    void trackerTellsEachChangeOnce();
    void reportsOfALaunch_data();
    void reportsOfALaunch();
    void progressOfALaunch_data();
    void progressOfALaunch();
};

// Three spawned runs whose states follow their status files, then retry, then two edge cases: a
// status that is not a number, and an ended child not yet collected.
void RunsTest::spawnLaunchStatesAndRetry() {
    TempWorkspace ws;
    RunList runs(kTag);
    const int launch = runs.beginLaunch();
    const QStringList servers{"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
        runs.add(runOf(ws, launch, i + 1, LaunchMode::Spawn, servers[i].toUtf8(), 1));
        ws.write(recordOf(i + 1, "out"), "output\n");
        // gamma gets a pid that names no live process. alpha and beta get this test's own pid,
        // which stays alive for the whole test, so their recorders read as living.
        ws.write(recordOf(i + 1, "pid"), QByteArray::number(i == 2 ? deadProcessId() : getpid()));
    }
    QCOMPARE(stateText(runs, 0), QStringLiteral("running"));  // its recorder is alive
    // A status file being written, still empty, while the recorder lives.
    ws.write(recordOf(1, "status"), "");
    QCOMPARE(stateText(runs, 0), QStringLiteral("running"));
    ws.write(recordOf(1, "status"), "0\n");
    ws.write(recordOf(2, "status"), "2\n");
    // A status of 0 followed by a line end reads as exit 0.
    QCOMPARE(stateText(runs, 0), QStringLiteral("exit 0"));
    QCOMPARE(stateText(runs, 1), QStringLiteral("exit 2"));
    // gamma has no status file and its recorder is gone, so its end is known but not how it ended.
    QCOMPARE(stateText(runs, 2), QStringLiteral("ended, status unknown"));
    // Retry takes every server that did not end with exit 0: beta with exit 2 and gamma with an
    // unknown end. alpha is left out.
    QCOMPARE(runs.retry(launch).servers, (QStringList{"beta", "gamma"}));

    // A status that holds no number, from a recorder that has gone, tells nothing.
    runs.add(runOf(ws, launch, 4, LaunchMode::Spawn, "delta", 1));
    ws.write(recordOf(4, "pid"), QByteArray::number(deadProcessId()));
    ws.write(recordOf(4, "status"), "garbage");
    QCOMPARE(stateText(runs, 3), QStringLiteral("ended, status unknown"));

    // A process the program started that has ended, not yet collected, has ended: the
    // signal still reaches it, but its end is not held up until it is collected.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping it, so the child stays a zombie whose pid still
    // answers a signal.
    QCOMPARE(waitid(P_PID, ended, &info, WEXITED | WNOWAIT), 0);  // ended, left uncollected
    runs.add(runOf(ws, launch, 5, LaunchMode::Spawn, "epsilon", 1, ended));
    ws.write(recordOf(5, "pid"), QByteArray::number(ended));
    ws.write(recordOf(5, "status"), "0\n");
    // With the status written, the zombie reads as ended with exit 0, not as running.
    QCOMPARE(stateText(runs, 4), QStringLiteral("exit 0"));
    // This succeeds only if reading the state did not reap the child.
    QCOMPARE(waitpid(ended, nullptr, 0), ended);  // and left for its starter to collect
}

// A normal launch puts many servers into one batch file. If that file fails, every server in it is
// retried; if it succeeds, none is.
void RunsTest::failedNormalLaunchRetriesAll() {
    TempWorkspace ws;
    RunList runs(kTag);
    const int first = runs.beginLaunch();
    // Three servers in one text, with a blank line and a CRLF line end; serverCount says 3.
    runs.add(runOf(ws, first, 1, LaunchMode::Normal, "web1\n\nweb2\r\nweb3\n", 3));
    const int second = runs.beginLaunch();
    runs.add(runOf(ws, second, 2, LaunchMode::Normal, "db1\n", 1));
    ws.write(recordOf(1, "out"), "");
    // Run 1 failed with 255. Run 2, in a launch of its own, ended with 0.
    ws.write(recordOf(1, "status"), "255\n");
    ws.write(recordOf(2, "out"), "");
    ws.write(recordOf(2, "status"), "0\n");
    // One look at all running runs reads both status files before the retries are asked for.
    runs.lookAtRunning();
    // The blank line is dropped and the CR stripped, giving exactly three names.
    QCOMPARE(runs.retry(first).servers, (QStringList{"web1", "web2", "web3"}));
    // A launch whose batch file succeeded has nothing to retry.
    QCOMPARE(runs.retry(second).servers, QStringList{});
}

// Retry counts the runs still going apart from the servers it would start again, and keeps what a
// run first ended as.
void RunsTest::retryLeavesRunningRunsOut() {
    TempWorkspace ws;
    RunList runs(kTag);
    const int launch = runs.beginLaunch();
    const QByteArray alive = QByteArray::number(getpid());
    for (int i = 1; i <= 4; ++i) {
        runs.add(runOf(ws, launch, i, LaunchMode::Spawn, "s" + QByteArray::number(i), 1));
        // All four recorders read as alive, so only the status files decide each state.
        ws.write(recordOf(i, "pid"), alive);
    }
    ws.write(recordOf(1, "status"), "0\n");
    ws.write(recordOf(3, "status"), "1\n");
    runs.lookAtRunning();
    const RunList::Retry retry = runs.retry(launch);
    // Runs 2 and 4 have no status yet and are counted as running. Run 1 succeeded and is left out.
    QCOMPARE(retry.running, 2);
    // Only s3, which ended with exit 1, is to be started again.
    QCOMPARE(retry.servers, QStringList{"s3"});
    ws.write(recordOf(2, "status"), "0\n");
    ws.write(recordOf(4, "status"), "0\n");
    ws.write(recordOf(3, "status"), "0\n");  // read once: what it ended as stays
    runs.lookAtRunning();
    QCOMPARE(runs.retry(launch).running, 0);
    // Run 3 stays in the retry with its first exit of 1, even though its file now says 0.
    QCOMPARE(runs.retry(launch).servers, QStringList{"s3"});
}

// A clean-up empties the temp folder. The rows stay, and what each run ended as, noted just
// before, still decides retries.
void RunsTest::cleanUpKeepsRows() {
    TempWorkspace ws;
    RunList runs(kTag);
    const int launch = runs.beginLaunch();
    runs.add(runOf(ws, launch, 1, LaunchMode::Spawn, "alpha", 1));
    runs.add(runOf(ws, launch, 2, LaunchMode::Spawn, "beta", 1));
    for (int i = 1; i <= 2; ++i)
        ws.write(recordOf(i, "out"), "x\n");
    ws.write(recordOf(1, "status"), "0\n");
    ws.write(recordOf(2, "status"), "1\n");
    runs.noteStatesBeforeCleanUp();  // as the clean-up does first
    // The folder is removed and made again empty, as the clean-up leaves it.
    ws.removeFolder("temp");
    ws.makeFolder("temp");
    // Both rows are still in the list.
    QCOMPARE(runs.runs().size(), 2);
    QCOMPARE(stateText(runs, 0), QStringLiteral("output cleaned up"));
    QCOMPARE(stateText(runs, 1), QStringLiteral("output cleaned up"));
    // Run 1's output is gone: an empty string, not an error.
    QCOMPARE(runs.output(1), QString());
    // What they ended as still decides a retry.
    QCOMPARE(runs.retry(launch).servers, QStringList{"beta"});

    // A run started after the clean-up has files of its own again.
    runs.add(runOf(ws, launch, 3, LaunchMode::Spawn, "gamma", 1));
    ws.write(recordOf(3, "out"), "x\n");
    ws.write(recordOf(3, "status"), "0\n");
    // Run 3's files were written after the clean-up, so it reads as usual and not as cleaned up.
    QCOMPARE(stateText(runs, 2), QStringLiteral("exit 0"));
}

// A spawned run whose terminal process has ended without any recorder file was never run, and it
// is retried.
void RunsTest::terminalThatNeverRanTheBatchFile() {
    TempWorkspace ws;
    RunList runs(kTag);
    const int launch = runs.beginLaunch();
    // The started terminal has ended, and no recorder ever left a trace.
    runs.add(runOf(ws, launch, 1, LaunchMode::Spawn, "alpha", 1, deadProcessId()));
    QCOMPARE(stateText(runs, 0), QStringLiteral("not run: its terminal ended without running it"));
    // A run that never ran counts as not succeeded, so alpha is retried.
    QCOMPARE(runs.retry(launch).servers, QStringList{"alpha"});
    // A terminal that handed the run over and returned: the trace comes later.
    ws.write(recordOf(1, "pid"), QByteArray::number(getpid()));
    // Once a live recorder pid appears, the same run reads as running: the dead terminal no longer
    // decides its state.
    QCOMPARE(stateText(runs, 0), QStringLiteral("running"));
    // The terminal of a run still starting is alive.
    runs.add(runOf(ws, launch, 2, LaunchMode::Spawn, "beta", 1, getpid()));
    // Run 2 has no pid file yet, but its terminal, this test process, is alive, so it reads as
    // running.
    QCOMPARE(stateText(runs, 1), QStringLiteral("running"));
}

void RunsTest::earlierProgramRunsRecorderIsNotRead() {
    // A program run leaves runs going and ends; the next program run empties the temp
    // folder and numbers its batch files from 1 again. The earlier recorders write their
    // exit statuses while the new runs go, and after one of them has ended.
    TempWorkspace ws;
    // Runs batch files with /bin/sh through the real platform, with no extra arguments.
    DesktopPlatform platform(QStringLiteral("/bin/sh"), {});
    // A run list made without a tag. Its own tag is checked below to differ from the later list's.
    RunList earlier;
    // A first script line that touches started1 or started2, so the test knows each shell has read
    // its batch file before the folder is emptied.
    const QByteArray started = "touch '" + ws.path("started").toUtf8() + "%1'\n";
    startRecorded(platform, earlier, ws, 1,
                  QString::fromUtf8(started).arg(1).toUtf8() + "sleep 1\nexit 7\n");
    startRecorded(platform, earlier, ws, 2,
                  QString::fromUtf8(started).arg(2).toUtf8() + "sleep 2\nexit 0\n");
    // Both earlier batch files have been read by their shells.
    QTRY_VERIFY_WITH_TIMEOUT(ws.exists("started1") && ws.exists("started2"), 5000);
    // Empties temp as a new program run does. The earlier shells keep running and still write
    // their own record files afterwards.
    removeFilesIn(ws.path("temp"));

    RunList later;
    // Different tags give the two program runs different record file names for the same temp1.bat
    // and temp2.bat.
    QVERIFY(later.tag() != earlier.tag());
    // Later run 1 outlasts both earlier runs. Later run 2 fails at once with 3.
    startRecorded(platform, later, ws, 1, "sleep 5\nexit 0\n");
    startRecorded(platform, later, ws, 2, "echo failing\nexit 3\n");
    // Until both earlier recorders have written, nothing of the later runs is read.
    QTRY_COMPARE_WITH_TIMEOUT(stateText(earlier, 0), QStringLiteral("exit 7"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(earlier, 1), QStringLiteral("exit 0"), 10000);
    // Both earlier recorders have ended with their statuses, yet later run 1 is unaffected and
    // still running.
    QCOMPARE(stateText(later, 0), QStringLiteral("running"));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(later, 1), QStringLiteral("exit 3"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(later, 0), QStringLiteral("exit 0"), 10000);
    // runs()[1] is later run 2, in a launch of its own. Its failure makes its one server, alpha,
    // the only one retried.
    QCOMPARE(later.retry(later.runs()[1].launch).servers, QStringList{"alpha"});
    // The later run's output is its own, not the earlier temp2's.
    QVERIFY(later.output(1).contains("failing"));
}

void RunsTest::terminalText_data() {
    // Each row gives the recorded bytes, whether the run has ended, and the text expected to be
    // shown.
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("shown");
    // The recorder's closing trailer, appended to rows of ended runs.
    const QByteArray done = "\nScript done on 2026-12-07 [COMMAND_EXIT_CODE=\"0\"]\n";
    // The recorder's header and trailer are taken away and CRLF becomes LF.
    QTest::newRow("recorder's lines")
        << QByteArray("Script started on 2026-12-07 [COMMAND=\"x\"]\nup 3 days\r\n") + done << true
        << "up 3 days\n";
    // Colour sequences are dropped and the text between them stays.
    QTest::newRow("colours") << QByteArray("\x1b[1;31mFAILED\x1b[0m ok\r\n") << true
                             << "FAILED ok\n";
    QTest::newRow("window title") << QByteArray("\x1b]0;title\x07text\n") << true << "text\n";
    QTest::newRow("window title ended by ESC \\")
        << QByteArray("\x1b]2;title\x1b\\text\n") << true << "text\n";
    // Without its end mark the title runs to the line end. The line end itself is kept, so the
    // shown text starts with it.
    QTest::newRow("title without its end mark ends with the line")
        << QByteArray("\x1b]0;title\nline two\nline three\n") << true << "\nline two\nline three\n";
    QTest::newRow("character set selection")
        << QByteArray("\x1b(Bplain\x1b)0 text\x1b#8\n") << true << "plain text\n";
    QTest::newRow("keypad mode and cursor save") << QByteArray(
                                                        "\x1b=a\x1b>b\x1b"
                                                        "7c\x1b"
                                                        "8\n")
                                                 << true << "abc\n";
    QTest::newRow("device control string")
        << QByteArray("a\x1bPq#0;2;0\x1b\\b\n") << true << "ab\n";
    // Each carriage return goes back to the line start, so only what was written last shows.
    QTest::newRow("progress") << QByteArray("10%\r50%\r100%\r\n") << true << "100%\n";
    // A shorter overwrite leaves the rest of the longer line: XY over abcd gives XYcd.
    QTest::newRow("overwrite keeps the rest") << QByteArray("abcd\rXY\n") << true << "XYcd\n";
    // The backspace moves back one, and c overwrites b.
    QTest::newRow("backspace") << QByteArray("ab\bc\n") << true << "ac\n";
    // Text without a final line end is shown as it is.
    QTest::newRow("no final line end") << QByteArray("partial") << true << "partial";
    // While the run goes, a trailer-like line in the middle of the output is the command's own and
    // is shown.
    QTest::newRow("command's own 'Script done on', running")
        << QByteArray("one\nScript done on Monday\nthree\n") << false
        << "one\nScript done on Monday\nthree\n";
    // Once the run has ended, only the recorder's real trailer at the very end is taken; the
    // command's own line before it stays.
    QTest::newRow("command's own 'Script done on' last, ended")
        << QByteArray("one\n\nScript done on Monday\n") + done << true
        << "one\n\nScript done on Monday\n";
    // A last line that may be the trailer is held back until the run is known to have ended.
    QTest::newRow("a trailer-like last line waits while the run goes")
        << QByteArray("one\nScript done on Monday\n") << false << "one\n";
    // A blank line before the end stays once the run has ended.
    QTest::newRow("empty lines kept once ended") << QByteArray("one\n\n") << true << "one\n\n";
    // What is not UTF-8 shows as its bytes, each apart: two outputs that differ there
    // read apart too.
    QTest::newRow("one bad byte") << QByteArray("caf\xc3\xa9 \xff ok\n") << true
                                  << QString::fromUtf8("café \\xff ok\n");
    // An overlong form, a lone surrogate and a cut-off last character each show as escaped bytes.
    // The valid four-byte character between them shows as itself.
    QTest::newRow("overlong, surrogate, cut at the end")
        << QByteArray("\xc0\xaf \xed\xa0\x80 \xf0\x9f\x98\x80 caf\xc3") << true
        << QString::fromUtf8("\\xc0\\xaf \\xed\\xa0\\x80 \xf0\x9f\x98\x80 caf\\xc3");
}

void RunsTest::terminalText() {
    QFETCH(QByteArray, recorded);
    QFETCH(bool, ended);
    QFETCH(QString, shown);
    // Converts the whole recording in one call.
    QCOMPARE(TerminalText::of(recorded, ended), shown);
}

// Splits one recording at every byte position, from 0 to its full length, and feeds the two pieces
// to one TerminalText.
void RunsTest::terminalTextPieceByPiece() {
    // Cut anywhere, an escape sequence or a character still reads as in one piece.
    const QByteArray recorded =
        "Script started on x\n\x1b[1;31mred\x1b[0m caf\xc3\xa9\x1b]0;t\x07 \xe2\x82\xac\r\n"
        "100%\rdone\n\nScript done on y\n";
    const QString whole = TerminalText::of(recorded);
    // The one-piece text: header, trailer, colours and title gone, and the progress line
    // overwritten by done.
    QCOMPARE(whole, QString::fromUtf8("red café €\ndone\n"));
    for (qsizetype cut = 0; cut <= recorded.size(); ++cut) {
        TerminalText text;
        text.add(QByteArrayView(recorded).first(cut));
        // takeFinished gives the complete lines so far and keeps the unfinished rest inside for
        // the next piece.
        QString shown = text.takeFinished();
        text.add(QByteArrayView(recorded).sliced(cut));
        // After the second piece come the finished lines, then what was held back, released as
        // ended, then the unfinished current line. Together they must equal the one-piece result.
        shown += text.takeFinished() + text.heldBack(true) + text.currentLine();
        QCOMPARE(shown, whole);
    }
}

// runs.output shows only the end of a large output, after a note of how many bytes were left out.
void RunsTest::largeOutputShowsItsEnd() {
    // The left-out count below is expected with comma separators.
    useTestLocale();
    TempWorkspace ws;
    RunList runs(kTag);
    runs.add(runOf(ws, runs.beginLaunch(), 1, LaunchMode::Spawn, "alpha", 1));
    // The cut falls inside a three-byte character: it is left out whole.
    QByteArray big(3 * 1024 * 1024 - 2, 'x');
    big += "\xe2\x82\xac";
    // 1,048,565 bytes of y plus the 11-byte last line make 1,048,576 bytes after the character.
    big += QByteArray(1024 * 1024 - 10 - 1, 'y');
    big += "\nlast line\n";
    ws.write(recordOf(1, "out"), big);
    const QString shown = runs.output(0);
    // Everything up to and including the three-byte character is left out, so the shown text
    // starts at the first y.
    QVERIFY2(shown.startsWith("[3,145,729 bytes before this were left out]\ny"),
             qPrintable(shown.left(60)));
    // No half character turns into a replacement character.
    QVERIFY(!shown.contains(QChar::ReplacementCharacter));
    QVERIFY(shown.endsWith("\nlast line\n"));
    // What is shown stays near one mebibyte of characters plus the note.
    QVERIFY(shown.size() < 1024 * 1024 + 100);
}

// OutputFollower reads a growing file and tells only what was added each time. Its second
// argument, 100 here, bounds the text it keeps, so the restart below can be counted.
void RunsTest::followerReadsOnlyWhatWasAdded() {
    useTestLocale();
    TempWorkspace ws;
    const QString path = ws.path("temp/run.out");
    QFile file(path);
    // Unbuffered, so each write reaches the file before the follower looks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    OutputFollower follower(path, 100);
    file.write("Script started on x\none\ntw");
    // The first look starts from nothing (restart). It drops the recorder's header and gives the
    // finished line apart from the unfinished tail.
    std::optional<OutputFollower::Change> change = follower.look(false);
    QVERIFY(change && change->restart);
    QCOMPARE(change->added, QStringLiteral("one\n"));
    QCOMPARE(change->tail, QStringLiteral("tw"));
    // A look that finds the file unchanged gives no change at all.
    QVERIFY(!follower.look(false));  // nothing added, nothing to do

    // The tail tw is finished as two; three is overwritten by THREE after the carriage return and
    // stays unfinished.
    file.write("o\nthree\rTHREE");
    change = follower.look(false);
    // Appended text is no restart: the shown lines so far stay and two is added.
    QVERIFY(change && !change->restart);
    QCOMPARE(change->added, QStringLiteral("two\n"));
    QCOMPARE(change->tail, QStringLiteral("THREE"));

    // More than is shown: it begins anew from the last half.
    file.write("\n" + QByteArray(60, 'a') + "\n" + QByteArray(30, 'b') + "\n");
    change = follower.look(false);
    QVERIFY(change && change->restart);
    // 132 bytes minus the last 50, half of 100, leaves 82 out. The 50 kept start inside the run of
    // a: 18 a, a line end, 30 b, a line end.
    QCOMPARE(change->added, QStringLiteral("[82 bytes before this were left out]\n") +
                                QString(18, u'a') + u'\n' + QString(30, u'b') + u'\n');
    QCOMPARE(change->tail, QString());

    // The end of the run takes the recorder's trailer away and shows nothing more.
    file.write("\nScript done on y\n");
    change = follower.look(false);
    // The trailer-like end is held back, so nothing shows while the run is not marked ended.
    QVERIFY(change && !change->restart && change->added.isEmpty() && change->tail.isEmpty());
    change = follower.look(true);
    // Marked ended, the held-back trailer is dropped, so still nothing is added.
    QVERIFY(change && change->added.isEmpty() && change->tail.isEmpty());
}

// Saving writes the whole cleaned output, not the shortened text the run list shows.
void RunsTest::savedOutputIsTheWholeOutput() {
    TempWorkspace ws;
    RunList runs(kTag);
    runs.add(runOf(ws, runs.beginLaunch(), 1, LaunchMode::Spawn, "alpha", 1));
    // The run has ended, with 0.
    ws.write(recordOf(1, "pid"), QByteArray::number(deadProcessId()));
    ws.write(recordOf(1, "status"), "0\n");
    // Larger than the pieces it is copied in, a character across each cut.
    QByteArray recorded = "Script started on x\n";
    // Lines are added until the recording passes a mebibyte. Each carries a three-byte character
    // and a colour reset, so cuts fall across both.
    for (int i = 0; recorded.size() < 1024 * 1024; ++i)
        recorded += "line " + QByteArray::number(i) + " \xe2\x82\xac\x1b[0m\r\n";
    recorded += "\nScript done on y\n";
    ws.write(recordOf(1, "out"), recorded);
    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath("saved.txt");
    // Saved outside the workspace.
    runs.saveOutput(0, saved);
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte the one-piece conversion of the whole recording.
    QCOMPARE(QString::fromUtf8(file.readAll()), TerminalText::of(recorded));
}

// A save that fails partway leaves the file it would replace as it was, and no other file beside
// it.
void RunsTest::failedSaveLeavesTheOldFile() {
    TempWorkspace ws;
    RunList runs(kTag);
    runs.add(runOf(ws, runs.beginLaunch(), 1, LaunchMode::Spawn, "alpha", 1));
    // 512 KiB of output, far over the 64 KiB limit set below.
    ws.write(recordOf(1, "out"), QByteArray(512 * 1024, 'x') + "\n");
    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath("saved.txt");
    {
        QFile old(saved);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old file\n");
    }
    // A disk that takes no more than 64 KiB of a file.
    const sighandler_t usual = signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    // Only the soft limit is lowered; the old limits are kept to be put back.
    setrlimit(RLIMIT_FSIZE, &small);
    QString message;
    try {
        // Expected to throw OperationError. If it does not, message stays empty and the check
        // below fails.
        runs.saveOutput(0, saved);
    } catch (const OperationError& error) {
        message = error.message();
    }
    // The limit and the signal handler are put back before any check, so a failing check does not
    // leave them set.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, usual);
    // The message names the target path, then a reason after the colon.
    QVERIFY2(message.startsWith("Cannot save the output as " + saved + ": "), qPrintable(message));
    QFile old(saved);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the old file\n"));
    // Hidden files are listed too: nothing but saved.txt may remain in the folder.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"saved.txt"});
}

// Saving a run that has no out file gives an error and makes no file.
void RunsTest::savingCleanedUpOutputSaysSo() {
    TempWorkspace ws;
    RunList runs(kTag);
    runs.add(runOf(ws, runs.beginLaunch(), 1, LaunchMode::Spawn, "alpha", 1));
    QTemporaryDir elsewhere;
    const QString saved = elsewhere.filePath("saved.txt");
    try {
        runs.saveOutput(0, saved);
        QFAIL("an output that is gone was saved");
    } catch (const OperationError& error) {
        // The message names the batch file, temp1.bat, and gives both ways the output can be
        // missing.
        QCOMPARE(error.message(), QStringLiteral("There is no output of temp1.bat to save: it was "
                                                 "cleaned up from the temp folder, or the run "
                                                 "never began."));
    }
    // The failed save made no file.
    QVERIFY(!QFileInfo::exists(saved));
}

void RunsTest::foldedNames_data() {
    // Each row gives names in any order and the expected folded text.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("folded");
    QStringList web;
    // web001 to web297 without web042 and web100, zero-padded to three digits.
    for (int i = 1; i <= 297; ++i) {
        if (i != 42 && i != 100)
            web += QStringLiteral("web%1").arg(i, 3, 10, QChar(u'0'));
    }
    // The two holes split the range into three pieces.
    QTest::newRow("297 with two holes") << web << "web[001-041,043-099,101-297]";
    // Unpadded numbers fold by value, whatever order they come in.
    QTest::newRow("widths without padding") << QStringList{"n10", "n9", "n11", "n8"} << "n[8-11]";
    // n9 and n010 differ in width: the unpadded 9 stands apart and the padded ones form a range.
    QTest::newRow("padded and not") << QStringList{"n9", "n010", "n011"} << "n[9,010-011]";
    // All four share width three, so one range crosses from 099 to 100.
    QTest::newRow("padding across a power of ten")
        << QStringList{"db098", "db099", "db100", "db101"} << "db[098-101]";
    QTest::newRow("no numbers") << QStringList{"alpha", "beta"} << "alpha, beta";
    QTest::newRow("one of a stem") << QStringList{"web7", "mail"} << "web7, mail";
    // The stem and the text after the number must both match, so the .example.org name stays
    // apart.
    QTest::newRow("suffix kept") << QStringList{"web1.example.com", "web2.example.com",
                                                "web3.example.org"}
                                 << "web[1-2].example.com, web3.example.org";
    QTest::newRow("IPv4 addresses")
        << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "10.0.0.9"}
        << "10.0.0.[1-3,9], 10.0.1.1";
    // Duplicates count once, and groups keep the order of their first appearance.
    QTest::newRow("duplicates") << QStringList{"web2", "web1", "web2", "app", "app"}
                                << "web[1-2], app";
    // No names give an empty string.
    QTest::newRow("none") << QStringList{} << "";
    // Names that would read as punctuation of the folded text are quoted, never folded.
    QTest::newRow("punctuation in names")
        << QStringList{"a,b", "web[1]", "web2", "web3", "say \"hi\"", "x y"}
        << "\"a,b\", \"web[1]\", web[2-3], \"say \"\"hi\"\"\", \"x y\"";
}

void RunsTest::foldedNames() {
    QFETCH(QStringList, names);
    QFETCH(QString, folded);
    // Folds the row's names in one call.
    QCOMPARE(foldServerNames(names), folded);
}

namespace {

// A launch of runs that have ended (or not), their outputs as their recorders left them,
// written to `history`: what Results reads back.
struct RecordedLaunch {
    // One run to fake: its server, the bytes its recorder wrote after the header, and how it
    // ended.
    struct Ending {
        const char* server;
        QByteArray output;
        int status;  // -1: still running
    };
    // Starts a launch in `runs`, fakes each run's record files with batch numbers counted from
    // firstNumber, then puts the launch into `history` and writes it out.
    RecordedLaunch(const TempWorkspace& ws, RunList& runs, ResultsHistory& history,
                   const QList<Ending>& endings, int firstNumber = 1) {
        number = runs.beginLaunch();
        for (int i = 0; i < endings.size(); ++i) {
            // Batch numbers must not repeat across launches in one test, so later launches pass a
            // higher firstNumber.
            const int batch = firstNumber + i;
            runs.add(runOf(ws, number, batch, LaunchMode::Spawn, endings[i].server, 1));
            // Each output gets the recorder's header line, so the real header handling applies
            // when it is read.
            ws.write(recordOf(batch, "out"), "Script started on today\n" + endings[i].output);
            const bool running = endings[i].status < 0;
            // A running run's recorder pid is this live test process; an ended one's pid names no
            // live process.
            ws.write(recordOf(batch, "pid"),
                     QByteArray::number(running ? getpid() : deadProcessId()));
            // Only ended runs get a status file.
            if (!running)
                ws.write(recordOf(batch, "status"), QByteArray::number(endings[i].status));
        }
        // The launch goes into the history first; then the list looks at the files, and the
        // changes it finds are recorded into the history.
        history.addLaunch(runs, number);
        runs.lookAtRunning();
        recordChanges(runs, history);
        history.writeNow();  // as the program does a moment later
    }
    // The launch number from runs.beginLaunch, given to history.idOf to find the launch's history
    // id.
    int number = 0;
};

// Collects what writeCsvReport hands its sink, piece by piece, into one UTF-8 string.
QString csvText(const QList<BatchResult>& results) {
    QByteArray text;
    writeCsvReport(results, [&text](QByteArrayView bytes) { text += bytes; });
    return QString::fromUtf8(text);
}

// One line per group: its servers joined by commas, then the first member's state, which all
// members share.
QStringList groupsText(const QList<BatchResult>& results) {
    QStringList text;
    for (const ResultGroup& group : groupResults(results)) {
        QStringList servers;
        for (qsizetype member : group.members)
            servers += results[member].servers();
        text += servers.join(',') + ": " + results[group.members.front()].state.text();
    }
    return text;
}

}  // namespace

// Groups a launch's runs that ended alike. The expectations show that equal state and equal output
// bytes make a group, and running runs never join one.
void RunsTest::groupsOfALaunch() {
    TempWorkspace ws;
    RunList runs(kTag);
    ResultsHistory history(ws.workspace().historyFile());
    // The output shared by a, b, d, e, f and g.
    const QByteArray usual = "Linux 6.1.0\r\nactive\r\n";
    // Longer than what is kept and shown of them: they differ only in their first byte.
    QByteArray large;
    // Numbered lines are added until the text passes 2,200,000 bytes.
    for (int line = 0; large.size() < 2200 * 1000; ++line)
        large += "line " + QByteArray::number(line) + "\n";
    const RecordedLaunch launch(ws, runs, history,
                                {{"c", "Linux 6.1.0\r\nactive", 0},  // no last line end
                                 {"a", usual, 0},
                                 {"d", usual, 3},  // same output, another exit status
                                 {"b", usual, 0},
                                 {"e", usual, 0},
                                 {"f", usual, -1},  // still running: its output changes
                                 {"g", usual, -1},
                                 {"h", "\x1b[32mLinux 6.1.0\x1b[0m\r\nactive\r\n", 0},
                                 {"i", "A" + large, 0},
                                 {"j", "B" + large, 0},
                                 {"k", "B" + large, 0},
                                 // the same once cleaned, not the same bytes
                                 {"l", "\377\r\n", 0},
                                 {"m", "\376\r\n", 0},
                                 {"n", QByteArray("bin \0\1\2 end\r\n", 14), 0},
                                 {"o", "bin  end\r\n", 0},
                                 {"p", "a\rb\r\n", 0},
                                 {"q", "b\r\n", 0}});
    // asEnded false: f and g read as running, not as running when the program ended.
    const QList<BatchResult> results =
        history.results(history.idOf(launch.number), /*asEnded=*/false);
    // a, b and e share output and exit 0. j and k share their large output, while i differs only
    // in its first byte. Every other run stands alone: by exit status, by running, or by raw bytes
    // that would look alike once cleaned.
    QCOMPARE(groupsText(results),
             (QStringList{"a,b,e: exit 0", "j,k: exit 0", "c: exit 0", "d: exit 3", "f: running",
                          "g: running", "h: exit 0", "i: exit 0", "l: exit 0", "m: exit 0",
                          "n: exit 0", "o: exit 0", "p: exit 0", "q: exit 0"}));
    // What is not UTF-8 shows as the bytes it is.
    QCOMPARE(history.output(history.idOf(launch.number), 11), QStringLiteral("\\xff\n"));
    // results[1] is a: results keep the launch's order, with c first.
    QCOMPARE(results[1].lastLine, QStringLiteral("active"));
    // c's output lacks the final line end, yet its last line reads the same as a's.
    QCOMPARE(results[0].lastLine, QStringLiteral("active"));
    // Still, c and a have different digests, which keeps c in a group of its own.
    QVERIFY(results[0].digest != results[1].digest);
    // The run list notes the same outcome for this program run's launches.
    QCOMPARE(runs.runs()[1].outputDigest, results[1].digest);
    QCOMPARE(runs.runs()[4].outputDigest, results[1].digest);
}

// Counts states by how many servers each covers and turns the counts into a one-line summary.
void RunsTest::summaryCountsServers() {
    LaunchResult launch;
    // 297 servers exited 0, and any non-zero exit counts as failed.
    launch.count(RunState{RunState::Exited, 0}, 297);
    launch.count(RunState{RunState::Exited, 1}, 1);
    launch.count(RunState{RunState::Unknown, 0}, 1);
    launch.count(RunState{RunState::TimedOut, 30}, 1);
    // Ended kinds read in the order ok, failed, timed out, unknown, separated by middle dots.
    QCOMPARE(launch.summary(),
             QStringLiteral("297 ok \u00b7 1 failed \u00b7 1 timed out \u00b7 1 unknown"));
    LaunchResult going;
    going.count(RunState{RunState::Running, 0}, 2);
    going.count(RunState{RunState::Waiting, 0}, 5);
    going.count(RunState{RunState::NotStarted, 0}, 1);
    // Kinds still going read not started, running, waiting, whatever order they were counted in.
    QCOMPARE(going.summary(), QStringLiteral("1 not started \u00b7 2 running \u00b7 5 waiting"));
    // Nothing counted gives an empty summary.
    QCOMPARE(LaunchResult().summary(), QString());
    // A normal launch's one batch file speaks for none of its servers alone.
    LaunchResult normal;
    normal.mode = LaunchMode::Normal;
    normal.servers = 3;
    normal.count(RunState{RunState::Running, 0}, 3);
    normal.batchState = RunState{RunState::Running, 0};
    QCOMPARE(normal.summary(), QStringLiteral("1 batch file of 3 servers: running"));
    // After asEnded, a state still running reads as still running when the program ended.
    normal.asEnded();
    QCOMPARE(normal.summary(),
             QStringLiteral("1 batch file of 3 servers: running when Corvane ended"));
}

void RunsTest::diffOfOutputs_data() {
    // Each row gives the old text, the new text and the expected unified diff.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("diff");
    // Equal texts give an empty diff.
    QTest::newRow("same") << "a\nb\n"
                          << "a\nb\n"
                          << "";
    QTest::newRow("one line changed") << "1\n2\n3\n4\n5\n6\n7\n8\n9\n"
                                      << "1\n2\n3\n4\nfive\n6\n7\n8\n9\n"
                                      << "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n";
    QTest::newRow("lines added at the end")
        << "up\n"
        << "up\nerror: disk full\nretrying\n"
        << "@@ -1,1 +1,3 @@\n up\n+error: disk full\n+retrying\n";
    // An empty side is written as 0,0.
    QTest::newRow("from empty") << ""
                                << "x\ny\n"
                                << "@@ -0,0 +1,2 @@\n+x\n+y\n";
    QTest::newRow("to empty") << "x\n"
                              << ""
                              << "@@ -1,1 +0,0 @@\n-x\n";
    // A difference only in the last line end shows the line removed and added again, with a note
    // after the line that lacks it.
    QTest::newRow("last line end only")
        << "a\n"
        << "a"
        << "@@ -1,1 +1,1 @@\n-a\n+a\n\\ No newline at end of output\n";
    QTest::newRow("two hunks")
        << "a\n1\n2\n3\n4\n5\n6\n7\n8\nb\n"
        << "A\n1\n2\n3\n4\n5\n6\n7\n8\nB\n"
        << "@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-b\n+B\n";
}

void RunsTest::diffOfOutputs() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, diff);
    // Compares the diff of each row's two texts.
    QCOMPARE(unifiedDiff(from, to), diff);
}

// A history written in one program run is read back in the next, and a later run settles what was
// still running then.
void RunsTest::historyOutlivesTheProgram() {
    TempWorkspace ws;
    qint64 id = 0;
    QByteArray digest;
    {
        RunList runs(kTag);
        ResultsHistory history(ws.workspace().historyFile());
        const RecordedLaunch launch(ws, runs, history,
                                    {{"web01", "ok\n", 0},
                                     {"web02", "no such unit\n", 4},
                                     {"web03", "still going\n", -1},
                                     {"web04", "going too\n", -1},
                                     {"web05", "and this\n", -1}});
        id = history.idOf(launch.number);
        digest = runs.runs()[1].outputDigest;
        // The history has a file on disk, not only memory.
        QVERIFY(history.onDisk());
    }
    // The next program run, over the same file.
    ResultsHistory history(ws.workspace().historyFile());
    // A fresh history over the same file, with nothing in memory from before.
    const QList<ResultsHistory::StoredLaunch> launches = history.launches();
    QCOMPARE(launches.size(), 1);
    QCOMPARE(launches[0].programRun, kTag);
    QCOMPARE(launches[0].launch.historyId, id);
    QCOMPARE(launches[0].launch.mode, LaunchMode::Spawn);
    QCOMPARE(launches[0].launch.servers, 5);
    // The stored summary counts the three still going as running.
    QCOMPARE(launches[0].launch.summary(), QStringLiteral("1 ok \u00b7 1 failed \u00b7 3 running"));
    const QList<BatchResult> results = history.results(id, /*asEnded=*/true);
    QCOMPARE(results.size(), 5);
    QCOMPARE(results[0].servers(), QStringList{"web01"});
    QCOMPARE(results[1].state.text(), QStringLiteral("exit 4"));
    QCOMPARE(results[1].batchName, QStringLiteral("temp2.bat"));
    QCOMPARE(results[1].digest, digest);
    // An ended run keeps its end time.
    QVERIFY(results[1].ended.isValid());
    // What still ran when its program ended is no failure: its end was not seen.
    QCOMPARE(results[2].state.text(), QStringLiteral("running when Corvane ended"));
    QCOMPARE(history.output(id, 1), QStringLiteral("no such unit\n"));
    // A later program run reads what the recorders left: web03 has ended since, web04's
    // recorder is gone without a status, web05's still runs. A reader only reads.
    ws.write(recordOf(3, "status"), "0");
    ws.write(recordOf(4, "pid"), QByteArray::number(deadProcessId()));
    const QString temp = ws.workspace().tempFolder();
    // Settles earlier program runs' states from their record files in temp, with this program run
    // named next. Returns the summary and each run's state as one string; the parameter hides the
    // outer history.
    auto settled = [&](ResultsHistory& history) {
        history.settleEarlier(temp, "next");
        QStringList states;
        for (const BatchResult& result : history.results(id, true))
            states += result.state.text();
        return history.launches().value(0).launch.summary() + " | " + states.join(", ");
    };
    const QString expected =
        "2 ok \u00b7 1 failed \u00b7 1 running \u00b7 1 unknown | exit 0, "
        "exit 4, exit 0, ended, status unknown, running when Corvane ended";
    // A read-only history over the file, keeping up to 100 launches.
    ResultsHistory reader(ws.workspace().historyFile(), 100, ResultsHistory::Access::ReadOnly);
    // The read-only history sees the settled states, yet a fresh open afterwards still shows web03
    // as running when the program ended: nothing was written.
    QCOMPARE(settled(reader), expected);
    QCOMPARE(ResultsHistory(ws.workspace().historyFile()).results(id, true)[2].state.text(),
             QStringLiteral("running when Corvane ended"));
    // The writable history settles the same way and writes it, so a fresh open afterwards reads
    // exit 0.
    QCOMPARE(settled(history), expected);
    QCOMPARE(history.output(id, 2), QStringLiteral("still going\n"));
    QCOMPARE(ResultsHistory(ws.workspace().historyFile()).results(id, true)[2].state.text(),
             QStringLiteral("exit 0"));
}

// Only the newest launches are kept, the space of dropped ones is given back, and history ids keep
// counting up.
void RunsTest::historyKeepsTheNewestLaunches() {
    TempWorkspace ws;
    RunList runs(kTag);
    const QString path = ws.workspace().historyFile();
    // 300,000 bytes per launch, so dropped launches take real space that must be freed.
    const QByteArray bulk(300 * 1000, 'x');
    {
        // Keeps at most 2 launches.
        ResultsHistory history(path, 2);
        for (int launch = 0; launch < 4; ++launch) {
            // Launches 0 to 3 get history ids 1 to 4 and batch files 1-2, 3-4, 5-6 and 7-8.
            RecordedLaunch(ws, runs, history,
                           {{"a", QByteArray::number(launch) + "\n", 0}, {"b", bulk + "\n", 0}},
                           2 * launch + 1);
        }
        QList<qint64> kept;
        for (const auto& stored : history.launches())
            kept += stored.launch.historyId;
        // Newest first, 4 then 3; 1 and 2 are gone with their results.
        QCOMPARE(kept, (QList<qint64>{4, 3}));
        QVERIFY(history.results(1, true).isEmpty());
        // Id 3 is the third launch, whose a printed 2.
        QCOMPARE(history.output(3, 0), QStringLiteral("2\n"));
        // Fewer kept from now on: the next launch takes the older ones with it, also one
        // still running, which leaves nothing behind as it ends.
        RecordedLaunch(ws, runs, history, {{"going", "g\n", -1}}, 9);
        history.setKeepLaunches(1);
        // Id 6, with the limit at 1: ids 3, 4 and the running id 5 go.
        RecordedLaunch(ws, runs, history, {{"c", "c\n", 0}}, 10);
        ws.write(recordOf(9, "status"), "0");
        ws.write(recordOf(9, "pid"), QByteArray::number(deadProcessId()));
        runs.lookAtRunning();
        // Batch 9's end is still one recorded change, though its launch has left the history.
        QCOMPARE(recordChanges(runs, history).size(), 1);
        history.writeNow();
        QCOMPARE(history.launches().size(), 1);
        QVERIFY(history.results(4, true).isEmpty());
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_stmt* outputs = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM outputs", -1, &outputs, nullptr);
        QCOMPARE(sqlite3_step(outputs), SQLITE_ROW);
        // Only c's output in id 6 is left: the run that ended after its launch went added no
        // output row.
        QCOMPARE(sqlite3_column_int(outputs, 0), 1);
        sqlite3_finalize(outputs);
        sqlite3_close(db);
        // Removes every launch.
        history.clear();
        QVERIFY(history.launches().isEmpty());
    }
    // The space of what went is given back, and its numbers are never given again: a
    // ticket that names launch 5 names no other launch.
    QVERIFY2(QFileInfo(path).size() < 64 * 1024,
             qPrintable(QString::number(QFileInfo(path).size())));
    ResultsHistory next(path);
    RecordedLaunch(ws, runs, next, {{"d", "d\n", 0}}, 11);
    // Ids 1 to 6 were given, so the next launch gets 7 even after the clear.
    QCOMPARE(next.launches().value(0).launch.historyId, 7);
}

void RunsTest::changesAreWrittenInGroups_data() {
    // Each row gives how many runs the launch plans and whether it must reach the file before
    // addLaunch returns.
    QTest::addColumn<int>("runCount");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("a small launch waits for its group") << 3 << false;
    QTest::newRow("a thousand changes are written at once") << 1000 << true;
}

void RunsTest::changesAreWrittenInGroups() {
    QFETCH(int, runCount);
    QFETCH(bool, atOnce);
    TempWorkspace ws;
    const QString path = ws.workspace().historyFile();
    RunList runs(kTag);
    ResultsHistory history(path);
    QVERIFY(history.launches().isEmpty());
    const int number = runs.beginLaunch();
    // Planned runs only; none is started.
    for (int i = 0; i < runCount; ++i)
        runs.plan(Run{.launch = number, .serverText = "web", .serverCount = 1});
    history.addLaunch(runs, number);
    // Counts launches as a separate read-only open of the file sees them.
    auto written = [&path] {
        return ResultsHistory(path, 100, ResultsHistory::Access::ReadOnly).launches().size();
    };
    // At once: handed to the writer's thread before addLaunch returns, so it is written
    // while this thread's event loop does not turn.
    const QDeadlineTimer handedOver(atOnce ? 10000 : 0);
    while (written() == 0 && !handedOver.hasExpired())
        QThread::msleep(10);
    QCOMPARE(written(), atOnce ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(written(), 1, 1000);  // within a tenth of a second
}

void RunsTest::busyHistoryDelaysOnlyTheWriting_data() {
    // Each row gives whether another history makes the file before this one has opened it.
    QTest::addColumn<bool>("heldBeforeOpening");
    QTest::newRow("held as the launch is written") << false;
    QTest::newRow("held before the history is opened") << true;
}

void RunsTest::busyHistoryDelaysOnlyTheWriting() {
    // Another program (a backup, sqlite3) holds the write lock while a launch is written.
    QFETCH(bool, heldBeforeOpening);
    TempWorkspace ws;
    const QString path = ws.workspace().historyFile();
    RunList runs(kTag);
    ResultsHistory history(path);
    QStringList said;
    // notice collects passing messages such as busy; report is for errors, and any error fails the
    // test.
    history.notice = [&said](const QString& message) { said += message; };
    history.report = [](const QString& message) { QFAIL(qPrintable(message)); };
    if (!heldBeforeOpening)
        QVERIFY(history.launches().isEmpty());  // opened, and the file made
    else
        ResultsHistory(path).launches();
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock and keeps it until COMMIT.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer taken;
    taken.start();
    // The launch must be handed over within half a second, though the file is locked.
    const RecordedLaunch launch(ws, runs, history, {{"a", "one\n", 0}, {"b", "two\n", 3}});
    QVERIFY2(taken.elapsed() < 500, qPrintable(QString::number(taken.elapsed())));
    // The launch is kept to be written later.
    QVERIFY(history.pending());
    QCOMPARE(said.size(), 1);
    // The one notice says the history is busy.
    QVERIFY2(said[0].contains("is busy"), qPrintable(said[0]));
    // After a second it is still pending: tried again and kept, with no further notice, since only
    // two are counted at the end.
    QTest::qWait(1000);  // still held: tried again, kept
    QVERIFY(history.pending());
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Written once the file is free, with the runs' true states; earlier launches stay.
    QTRY_VERIFY(!history.pending());
    // Two notices in all: the busy one and one more once the launch was written.
    QCOMPARE(said.size(), 2);
    ResultsHistory reader(path);
    // The file holds the summary: a ok, b failed with 3.
    QCOMPARE(reader.launches().value(0).launch.summary(), QStringLiteral("1 ok \u00b7 1 failed"));
    QCOMPARE(reader.output(history.idOf(launch.number), 1), QStringLiteral("two\n"));
}

void RunsTest::heldHistoryIsWaitedFor_data() {
    // Each row gives the journal mode set on the file before another program locks it.
    QTest::addColumn<QByteArray>("journal");
    QTest::newRow("write-ahead log") << QByteArray("wal");
    // Readers wait too, from the first read of the file's version on.
    QTest::newRow("the older journal") << QByteArray("delete");
}

// A history must wait out a lock that another program holds for seconds, in either journal mode.
void RunsTest::heldHistoryIsWaitedFor() {
    QFETCH(QByteArray, journal);
    TempWorkspace ws;
    const QString path = ws.workspace().historyFile();
    // Makes the file with the history's tables first.
    ResultsHistory(path).launches();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The journal mode is set through this connection. Write-ahead logging stays with the file for
    // later connections.
    QCOMPARE(sqlite3_exec(db, "PRAGMA journal_mode=" + journal, nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Another program holds the file for 3 s, as a backup would.
    QProcess holder;
    // It waits for the look below that it holds the file, which may come first.
    holder.start("sqlite3",
                 {"-cmd", ".timeout 5000", path, "BEGIN EXCLUSIVE; SELECT count(*) FROM runs;",
                  ".shell sleep 3", "COMMIT;"});
    // Polls until a write transaction here comes back busy, showing the sqlite3 program holds its
    // exclusive lock. This connection sets no busy timeout, so each try answers at once.
    QTRY_COMPARE_WITH_TIMEOUT(
        sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_BUSY,
        5000);
    // Closed, so this connection holds nothing while the history writes.
    sqlite3_close(db);
    RunList runs(kTag);
    ResultsHistory history(path);
    history.report = [](const QString& message) { QFAIL(qPrintable(message)); };
    const RecordedLaunch launch(ws, runs, history, {{"a", "one\n", 0}, {"b", "two\n", 3}});
    // Writing must end within 20 s, well past the holder's 3 s sleep.
    QVERIFY(history.finish(20000));
    // The holder has committed and ended.
    QVERIFY(holder.waitForFinished(10000));
    ResultsHistory reader(path, 100, ResultsHistory::Access::ReadOnly);
    // Read back, the launch shows a ok and b failed.
    QCOMPARE(reader.launches().value(0).launch.summary(), QStringLiteral("1 ok \u00b7 1 failed"));
}

void RunsTest::earlierLayoutsAreMigrated_data() {
    // Each row is the SQL of an earlier file layout holding one old launch, id 7, together with
    // what that launch must read as.
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("batchFiles");
    // The launches columns common to every layout.
    const QByteArray launches =
        "CREATE TABLE launches(id INTEGER PRIMARY KEY, program_run TEXT NOT NULL, started_ms "
        "INTEGER NOT NULL, mode TEXT NOT NULL, servers INTEGER NOT NULL";
    // Per-state counts stored in the launches row, present in most of the layouts below.
    const QByteArray counts =
        ", ok INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, timed_out INTEGER NOT "
        "NULL DEFAULT 0, ended_by_user INTEGER NOT NULL DEFAULT 0, not_started INTEGER NOT NULL "
        "DEFAULT 0, running INTEGER NOT NULL DEFAULT 0, waiting INTEGER NOT NULL DEFAULT 0";
    // The runs table as the layouts share it, before rows add their text columns or separate
    // tables.
    const QByteArray runs =
        "CREATE TABLE runs(id INTEGER PRIMARY KEY, launch INTEGER NOT NULL, place INTEGER NOT "
        "NULL, batch TEXT NOT NULL DEFAULT '', server_count INTEGER NOT NULL, state TEXT NOT NULL, "
        "exit_status INTEGER NOT NULL DEFAULT 0, started_ms INTEGER, ended_ms INTEGER, last_line "
        "TEXT NOT NULL DEFAULT '', digest BLOB";
    // Each launch's runs are numbered by place, once each.
    const QByteArray index = "CREATE UNIQUE INDEX runs_of_launch ON runs(launch, place);";
    // Launch 7: web01 ended with exit 0 and "up", web02 with exit 3 and "down".
    const QByteArray textsInRuns =
        runs + ", servers TEXT NOT NULL, output TEXT);" + index +
        "INSERT INTO runs(id, launch, place, batch, server_count, state, exit_status, servers, "
        "output) VALUES(1, 7, 0, 'temp1.bat', 1, 'exited', 0, 'web01', 'up\n'), (2, 7, 1, "
        "'temp2.bat', 1, 'exited', 3, 'web02', 'down\n');";
    // No counts are stored, so they must be worked out from the runs.
    QTest::newRow("texts in runs, no counts")
        << launches + ");INSERT INTO launches VALUES(7, 'old', 0, 'spawn', 2);" + textsInRuns
        << "1 ok \u00b7 1 failed" << 2;
    QTest::newRow("texts in runs")
        << launches + counts +
               ");INSERT INTO launches VALUES(7, 'old', 0, 'spawn', 2, 1, 1, 0, 0, "
               "0, 0, 0);" +
               textsInRuns
        << "1 ok \u00b7 1 failed" << 2;
    // From version 1 on: the texts in tables apart.
    const QByteArray textsApart =
        runs + ");" + index +
        "CREATE TABLE servers(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
        "CREATE TABLE outputs(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
        "INSERT INTO runs(id, launch, place, batch, server_count, state, exit_status) "
        "VALUES(1, 7, 0, 'temp1.bat', 1, 'exited', 0), (2, 7, 1, 'temp2.bat', 1, 'exited', 3);"
        "INSERT INTO servers VALUES(1, 'web01'), (2, 'web02');"
        "INSERT INTO outputs VALUES(1, 'up\n'), (2, 'down\n');";
    // Version 1 makes the launches id without AUTOINCREMENT, so SQLite may give an id again after
    // rows are deleted; the migrated file must not.
    QTest::newRow("version 1, numbers given again after a clear")
        << launches + counts +
               ");INSERT INTO launches VALUES(7, 'old', 0, 'spawn', 2, 1, 1, 0, 0, "
               "0, 0, 0);" +
               textsApart + "PRAGMA user_version = 1;"
        << "1 ok \u00b7 1 failed" << 2;
    // Stored counts say 1 ok and 2 failed, yet the migrated summary shows the unknown end apart.
    // web03 has no output row.
    QTest::newRow("version 2, an unknown end counted as failed")
        << "CREATE TABLE launches(id INTEGER PRIMARY KEY AUTOINCREMENT, program_run TEXT NOT "
           "NULL, started_ms INTEGER NOT NULL, mode TEXT NOT NULL, servers INTEGER NOT NULL" +
               counts +
               ");INSERT INTO launches VALUES(7, 'old', 0, 'spawn', 3, 1, 2, 0, 0, 0, 0, 0);" +
               runs + ");" + index +
               "CREATE TABLE servers(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
               "CREATE TABLE outputs(run INTEGER PRIMARY KEY, text TEXT NOT NULL);"
               "INSERT INTO runs(id, launch, place, batch, server_count, state, exit_status) "
               "VALUES(1, 7, 0, 'temp1.bat', 1, 'exited', 0), (2, 7, 1, 'temp2.bat', 1, "
               "'exited', 3), (3, 7, 2, 'temp3.bat', 1, 'unknown', 0);"
               "INSERT INTO servers VALUES(1, 'web01'), (2, 'web02'), (3, 'web03');"
               "INSERT INTO outputs VALUES(1, 'up\n'), (2, 'down\n');"
               "PRAGMA user_version = 2;"
        << "1 ok \u00b7 1 failed \u00b7 1 unknown" << 3;
    // Version 3 has an unknown count among the stored counts.
    QTest::newRow("version 3, before waves, stop reasons and templates")
        << "CREATE TABLE launches(id INTEGER PRIMARY KEY AUTOINCREMENT, program_run TEXT NOT "
           "NULL, started_ms INTEGER NOT NULL, mode TEXT NOT NULL, servers INTEGER NOT NULL" +
               counts + ", unknown INTEGER NOT NULL DEFAULT 0" +
               ");INSERT INTO launches VALUES(7, 'old', 0, 'spawn', 2, 1, 1, 0, 0, 0, 0, 0, 0);" +
               textsApart + "PRAGMA user_version = 3;"
        << "1 ok \u00b7 1 failed" << 2;
}

// Writes the old layout with raw SQLite, then opens it read-only and writable.
void RunsTest::earlierLayoutsAreMigrated() {
    QFETCH(QByteArray, layout);
    QFETCH(QString, summary);
    QFETCH(int, batchFiles);
    TempWorkspace ws;
    const QString path = ws.workspace().historyFile();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, layout.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The file's bytes before anything of the program opens it.
    const QByteArray before = ws.read("logs/results.sqlite");
    // Its launches as they were, and from now on new ones written beside them, under
    // numbers never given before. A reader that comes first reads the same, and changes
    // nothing of the file.
    RunList runs(kTag);
    // The read-only history is made first.
    ResultsHistory reader(path, 100, ResultsHistory::Access::ReadOnly);
    ResultsHistory history(path);
    // Both opens must read the same summary, results and outputs, with defaults for the columns
    // the layout lacked.
    for (ResultsHistory* opened : {&reader, &history}) {
        opened->report = [](const QString& message) { QFAIL(qPrintable(message)); };
        QCOMPARE(opened->launches().value(0).launch.summary(), summary);
        const QList<BatchResult> results = opened->results(7, true);
        QCOMPARE(results.size(), batchFiles);
        QCOMPARE(results[1].servers(), QStringList{"web02"});
        QCOMPARE(results[1].state.text(), QStringLiteral("exit 3"));
        QCOMPARE(opened->output(7, 1), QStringLiteral("down\n"));
        QCOMPARE(results[1].wave, 0);  // what the layout did not keep reads as none
        QCOMPARE(opened->launches().value(0).launch.stopReason, QString());
        // Only the read-only open is checked for unchanged bytes; the writable one may rewrite the
        // file.
        if (opened == &reader)
            QCOMPARE(ws.read("logs/results.sqlite"), before);
    }
    history.clear();
    RecordedLaunch(ws, runs, history, {{"e", "e\n", 0}}, 11);
    // After clearing, the new launch gets id 8, since 7 was used before.
    QCOMPARE(history.launches().value(0).launch.historyId, 8);
    QCOMPARE(history.output(8, 0), QStringLiteral("e\n"));
}

// A writer killed inside a transaction leaves a file SQLite finds whole, holding only complete
// launches.
void RunsTest::killedWriterLeavesASoundHistory() {
    TempWorkspace ws;
    const QString path = ws.workspace().historyFile();
    // A pipe for the child to say its first launch is written.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t writer = ::fork();
    // The child writes launches forever and never returns into the test.
    if (writer == 0) {
        // Writes launches of 20,000 runs, one transaction each, until it is killed.
        ::close(ready[0]);
        RunList runs(kTag);
        ResultsHistory history(path);
        for (int launch = 1;; ++launch) {
            runs.beginLaunch();
            for (int i = 0; i < 20000; ++i)
                runs.plan(Run{.launch = launch, .serverText = "web", .serverCount = 1});
            history.addLaunch(runs, launch);
            // On the first launch, waits until the history's thread has given it an id.
            while (launch == 1 && history.idOf(1) == 0)  // written on the history's thread
                QThread::msleep(1);
            // Tells the parent once; if the pipe write fails, the child ends.
            if (launch == 1 && ::write(ready[1], "1", 1) != 1)
                ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the first launch is written.
    QCOMPARE(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    QTest::qWait(150);  // well inside one of the next transactions
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Ended by the signal, not on its own.
    QVERIFY(WIFSIGNALED(status));

    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The first column of a query's first row, as text; empty if the query fails or has no row.
    auto answer = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        QString text;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            text =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return text;
    };
    // SQLite finds no damage.
    QCOMPARE(answer("PRAGMA integrity_check"), QStringLiteral("ok"));
    // Each launch kept is whole: a transaction cut short left nothing of itself.
    QVERIFY(answer("SELECT COUNT(*) FROM launches").toInt() >= 1);
    // No launch has a partial set of runs.
    QCOMPARE(answer("SELECT COUNT(*) FROM (SELECT launch FROM runs GROUP BY launch HAVING "
                    "COUNT(*) <> 20000)"),
             QStringLiteral("0"));
    // No run points to a launch that is not there.
    QCOMPARE(answer("SELECT COUNT(*) FROM runs WHERE launch NOT IN (SELECT id FROM launches)"),
             QStringLiteral("0"));
    sqlite3_close(db);
}

// A file that is not a database is renamed aside with a single report, and the history then lives
// in memory for this program run.
void RunsTest::unreadableHistoryIsRenamedAside() {
    TempWorkspace ws;
    // 64 KiB of random bytes.
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (char& byte : noise)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    ws.write("logs/results.sqlite", noise);
    RunList runs(kTag);
    ResultsHistory history(ws.workspace().historyFile());
    QStringList messages;
    history.report = [&messages](const QString& message) { messages += message; };
    const RecordedLaunch first(ws, runs, history, {{"a", "one\n", 0}});
    // The second launch brings no second report.
    const RecordedLaunch second(ws, runs, history, {{"b", "two\n", 1}}, 2);
    QCOMPARE(messages.size(), 1);
    // The renamed file is found by its results.sqlite.broken- prefix.
    const QStringList aside = QDir(ws.path("logs")).entryList({"results.sqlite.broken-*"});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(messages[0],
             "The results history " + ws.path("logs/results.sqlite") +
                 " cannot be read: file is not a database. It was renamed to " +
                 ws.path("logs/" + aside[0]) +
                 ". Results keeps the results of this run of Corvane only; the launches "
                 "themselves are not affected.");
    // The bytes moved aside are untouched.
    QCOMPARE(ws.read("logs/" + aside[0]), noise);
    // This program run's results are still there, for this run only.
    QVERIFY(!history.onDisk());
    // No new file is made in its place.
    QVERIFY(!ws.exists("logs/results.sqlite"));
    QCOMPARE(history.launches().size(), 2);
    QCOMPARE(history.output(history.idOf(second.number), 0), QStringLiteral("two\n"));

    // A history of a later version of the program is neither read nor changed.
    TempWorkspace later;
    const QString path = later.workspace().historyFile();
    {
        RunList earlierRuns(kTag);
        ResultsHistory written(path);
        // A history written by this version, with one launch.
        RecordedLaunch(later, earlierRuns, written, {{"a", "one\n", 0}});
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // Marks the file as made by a layout version above any this program knows.
    QCOMPARE(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const QByteArray before = later.read("logs/results.sqlite");
    ResultsHistory newer(path);
    messages.clear();
    newer.report = [&messages](const QString& message) { messages += message; };
    // Such a history reads as empty, with one report.
    QVERIFY(newer.launches().isEmpty());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains("it was written by a later version of Corvane, and is left as "
                                  "it is."),
             qPrintable(messages[0]));
    // The file is not touched.
    QCOMPARE(later.read("logs/results.sqlite"), before);
}

void RunsTest::trackerTellsEachChangeOnce_data() {
    // Each row gives the batch script, whether the test ends the runs itself, and the state each
    // run must end in.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("endedByUser");
    QTest::addColumn<QString>("state");
    QTest::newRow("exit 0") << QByteArray("echo up\n") << false << "exit 0";
    QTest::newRow("exit 3") << QByteArray("echo down\nexit 3\n") << false << "exit 3";
    // Sleeps long enough for the test to end the runs first.
    QTest::newRow("ended by the user") << QByteArray("sleep 30\n") << true << "ended by the user";
}

void RunsTest::trackerTellsEachChangeOnce() {
    // Real recorded runs: their ends come from the processes, and each change is told once,
    // read by every reader and written into the history with the same state.
    QFETCH(QByteArray, script);
    QFETCH(bool, endedByUser);
    QFETCH(QString, state);
    TempWorkspace ws;
    DesktopPlatform platform(QStringLiteral("/bin/sh"), {});
    const QString path = ws.workspace().historyFile();
    // The tracker follows runs in temp and keeps a writable history under the test's tag.
    RunTracker tracker(ws.path("temp"), path, ResultsHistory::Access::ReadWrite, kTag);
    QHash<qsizetype, QStringList> told;
    // Collects each state text told for each run, in the order told.
    connect(&tracker, &RunTracker::runChanged, this,
            [&](qsizetype index) { told[index] += tracker.state(index).text(); });
    const int launch = tracker.beginLaunch(QDateTime::currentDateTime());
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i)
        tracker.plan(runOf(ws, launch, i + 1, LaunchMode::Spawn, "s" + QByteArray::number(i), 1));
    // The planned launch goes into the history before any batch file starts.
    tracker.addLaunch(launch, 100);
    for (int i = 0; i < kRuns; ++i) {
        ws.write(QStringLiteral("temp/temp%1.bat").arg(i + 1), script);
        const Run& run = tracker.runList()[i];
        // Each run is started through the real platform, and its handle is handed to the tracker
        // with its start time.
        tracker.started(i, run.batchPath,
                        platform.startBatch(BatchStart{run.batchPath, QString(), run.outputPath(),
                                                       run.statusPath(), run.pidPath()}),
                        QDateTime::currentDateTime(), 0);
    }
    if (endedByUser) {
        // Waits until the last run's recorder has written its pid before ending all three.
        QTRY_VERIFY_WITH_TIMEOUT(ws.exists(recordOf(kRuns, "pid")), 5000);
        tracker.end({0, 1, 2});
    }
    // Each run must be told exactly twice: running, then its end.
    const QStringList once{"running", state};
    for (int i = 0; i < kRuns; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(told.value(i), once, 10000);
    // No end is left waiting to be written.
    QTRY_COMPARE_WITH_TIMEOUT(tracker.endingsPending(), 0, 10000);
    QCOMPARE(told.size(), kRuns);
    const LaunchResult shown = tracker.launches().value(0);
    // All three are counted under the kind that matches the expected state.
    QCOMPARE(shown.counts[state == "exit 0" ? LaunchResult::Ok
                          : endedByUser     ? LaunchResult::EndedByUser
                                            : LaunchResult::Failed],
             kRuns);
    // The history finishes writing within 2 s.
    QVERIFY(tracker.finishHistory(2000));
    ResultsHistory reader(path, 100, ResultsHistory::Access::ReadOnly);
    // Read apart, the history holds the same end state for each run.
    const QList<BatchResult> kept = reader.results(tracker.historyIdOf(launch), false);
    QCOMPARE(kept.size(), kRuns);
    for (const BatchResult& result : kept)
        QCOMPARE(result.state.text(), state);
}

void RunsTest::reportsOfALaunch_data() {
    // Each row gives the report form, with suffixes for waves or a normal launch, and the expected
    // text.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("expected");
    // Each output line is prefixed with its server; waiting servers add nothing.
    QTest::newRow("output") << "output"
                            << "web01: Linux 6.1\nweb01: active\nweb02: Linux 6.1\nweb02: active\n"
                               "web03: Linux 6.1\nweb03: inactive\nweb04: a,\"b\"\nweb04: c\n";
    // Groups show folded servers with their count, the state, a rule line and the shared output.
    // Waiting servers show the header only.
    QTest::newRow("group") << "group"
                           << "web[01-02] (2): exit 0\n----------------\nLinux 6.1\nactive\n\n"
                              "web03 (1): exit 0\n----------------\nLinux 6.1\ninactive\n\n"
                              "web04 (1): exit 3\n----------------\na,\"b\"\nc\n\n"
                              "db[1-2] (2): waiting\n";
    // The last line holds what CSV must quote: a comma, quotes and a line end.
    QTest::newRow("csv") << "csv"
                         << "server,state,exit status,start,end,duration,last line\r\n"
                            "web01,exit 0,0,2026-12-10T09:00:00.000Z,2026-12-10T09:00:02.500Z,"
                            "2.500,active\r\n"
                            "web02,exit 0,0,2026-12-10T09:00:00.000Z,2026-12-10T09:00:02.500Z,"
                            "2.500,active\r\n"
                            "web03,exit 0,0,2026-12-10T09:00:00.000Z,2026-12-10T09:00:02.500Z,"
                            "2.500,inactive\r\n"
                            "web04,exit 3,3,2026-12-10T09:00:00.000Z,2026-12-10T09:00:02.500Z,"
                            "2.500,\"a,\"\"b\"\"\nc\"\r\n"
                            "db1,waiting,,,,,\r\ndb2,waiting,,,,,\r\n";
    // A normal launch: its one status is the file's, which stopped at n2; never n1's or n3's.
    QTest::newRow("csv, normal") << "csv normal"
                                 << "server,state,exit status,start,end,duration,last line\r\n"
                                    "n[1-3],in temp61.bat: exit 7,,2026-12-10T09:00:00.000Z,"
                                    "2026-12-10T09:00:02.500Z,2.500,n2\r\n";
    // The normal batch file's state is prefixed with its file name, and its output is shown once
    // for all three servers.
    QTest::newRow("group, normal") << "group normal"
                                   << "n[1-3] (3): in temp61.bat: exit 7\n----------------\n"
                                      "n1\nn2\n\n";
    // The normal batch file's output lines are prefixed with its file name instead of a server.
    QTest::newRow("output, normal") << "output normal"
                                    << "temp61.bat: n1\ntemp61.bat: n2\n";
    // In waves 1, 3, 2, stopped by its budget: each server's wave, in a last column.
    const QString ended = ",2026-12-10T09:00:00.000Z,2026-12-10T09:00:02.500Z,2.500,";
    // A wave column comes last. The servers not started keep their wave and have no times.
    QTest::newRow("csv, in waves")
        << "csv waves"
        << "server,state,exit status,start,end,duration,last line,wave\r\nweb01,exit 0,0" + ended +
               "active,1\r\nweb02,exit 0,0" + ended + "active,2\r\nweb03,exit 0,0" + ended +
               "inactive,2\r\nweb04,exit 3,3" + ended +
               "\"a,\"\"b\"\"\nc\",2\r\ndb1,not started: stopped after 1 failure,,,,,,3\r\n"
               "db2,not started: stopped after 1 failure,,,,,,3\r\n";
}

// Builds six results, four exited at a fixed UTC time and two waiting, then reshapes them for
// waves or a normal launch before picking the report.
void RunsTest::reportsOfALaunch() {
    QFETCH(QString, form);
    QFETCH(QString, expected);
    // A fixed UTC start, so the times print the same anywhere.
    const QDateTime start(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC);
    const QHash<QByteArray, QString> outputs{{"web01", "Linux 6.1\nactive\n"},
                                             {"web02", "Linux 6.1\nactive\n"},
                                             {"web03", "Linux 6.1\ninactive\n"},
                                             {"web04", "a,\"b\"\nc\n"}};
    QList<BatchResult> results;
    for (const QByteArray server : {"web01", "web02", "web03", "web04", "db1", "db2"}) {
        BatchResult result;
        result.serverText = server;
        result.serverCount = 1;
        if (outputs.contains(server)) {
            // web04 exits 3, the other three exit 0.
            result.state = RunState{RunState::Exited, server == "web04" ? 3 : 0};
            result.started = start;
            // Each ran 2.5 s, which the CSV shows as 2.500.
            result.ended = start.addMSecs(2500);
            const QString output = outputs[server];
            // Section -2 of "Linux 6.1\nactive\n" is active, because the final line end leaves an
            // empty last piece. web04's last line holds a comma, quotes and a line end, to test
            // quoting.
            result.lastLine = server == "web04" ? "a,\"b\"\nc" : output.section(u'\n', -2, -2);
            result.digest = outputDigest(output.toUtf8());
        } else {
            // db1 and db2 have no times and no output.
            result.state = RunState{RunState::Waiting, 0};
        }
        results.append(result);
    }
    if (form.endsWith(" waves")) {
        for (qsizetype i = 0; i < results.size(); ++i) {
            // web01 goes in wave 1, web02 to web04 in 2, db1 and db2 in 3.
            results[i].wave = i == 0 ? 1 : i < 4 ? 2 : 3;
            // The db servers become not started, with 1 as the count in the expected stop message.
            if (i >= 4)
                results[i].state = RunState{RunState::NotStarted, 1};
        }
        // Drops the 6-character suffix " waves".
        form.chop(6);
    }
    if (form.endsWith(" normal")) {
        // One combined result for three servers in one batch file: exit 7, last line n2.
        results = {BatchResult{.batchName = "temp61.bat",
                               .serverText = "n1\nn2\nn3\n",
                               .serverCount = 3,
                               .state = RunState{RunState::Exited, 7},
                               .started = start,
                               .ended = start.addMSecs(2500),
                               .lastLine = "n2",
                               .digest = {},
                               .combined = true}};
        // Drops the 7-character suffix " normal".
        form.chop(7);
    }
    // Gives a result's output: the fixed n1 n2 text for the combined one, otherwise by server
    // text, and an empty string for the waiting servers.
    const OutputOf outputOf = [&](const BatchResult& result) {
        return result.combined ? QStringLiteral("n1\nn2\n") : outputs.value(result.serverText);
    };
    // output and group choose their forms; anything else is the CSV report.
    const QString text = form == "output"  ? prefixedOutputs(results, outputOf)
                         : form == "group" ? groupedOutputs(results, outputOf)
                                           : csvText(results);
    QCOMPARE(text, expected);
}

void RunsTest::progressOfALaunch_data() {
    // A launch of 1,000 servers as its ends come: ok, failed, running, waiting; the clock.
    QTest::addColumn<QList<int>>("counts");
    // Seconds since the launch began.
    QTest::addColumn<int>("elapsedS");
    QTest::addColumn<QString>("text");
    const QString dot = QStringLiteral(" \u00b7 ");
    // Nothing ended, so there is no estimate. Started counts every server that is not waiting.
    QTest::newRow("none ended") << QList<int>{0, 0, 20, 980} << 10
                                << "20 of 1,000 started" + dot + "20 running" + dot + "0 failed";
    // 40 of 1,000 have ended, under the 50 that 5% would be.
    QTest::newRow("fewer than 5% ended: no estimate")
        << QList<int>{37, 3, 20, 940} << 30
        << "60 of 1,000 started" + dot + "20 running" + dot + "3 failed";
    // 292 ended in 100 s. At that rate the 708 left take about 242 s, shown as about 4 min.
    QTest::newRow("minutes left") << QList<int>{289, 3, 20, 688} << 100
                                  << "312 of 1,000 started" + dot + "20 running" + dot +
                                         "3 failed" + dot + "about 4 min left";
    // 990 ended in 99 s, so the 10 left take about 1 s.
    QTest::newRow("seconds left") << QList<int>{987, 3, 10, 0} << 99
                                  << "1,000 of 1,000 started" + dot + "10 running" + dot +
                                         "3 failed" + dot + "about 1 s left";
    // 50 ended in 600 s, exactly 5%. The 950 left take 11,400 s, which is 3 h 10 min.
    QTest::newRow("hours left") << QList<int>{50, 0, 20, 930} << 600
                                << "70 of 1,000 started" + dot + "20 running" + dot + "0 failed" +
                                       dot + "about 3 h 10 min left";
    // Nothing is left to end, so there is no estimate.
    QTest::newRow("all ended") << QList<int>{997, 3, 0, 0} << 120
                               << "1,000 of 1,000 started" + dot + "0 running" + dot + "3 failed";
}

void RunsTest::progressOfALaunch() {
    QFETCH(QList<int>, counts);
    QFETCH(int, elapsedS);
    QFETCH(QString, text);
    LaunchResult launch;
    // 1,000 servers in all, the waiting ones included.
    launch.servers = 1000;
    // The four counts map in order to exit 0 (ok), exit 2 (failed), running and waiting.
    const RunState states[] = {{RunState::Exited, 0},
                               {RunState::Exited, 2},
                               {RunState::Running, 0},
                               {RunState::Waiting, 0}};
    for (int i = 0; i < 4; ++i)
        launch.count(states[i], counts[i]);
    // Elapsed time in milliseconds, with a US English locale for the separator in 1,000.
    QCOMPARE(launch.progress(elapsedS * 1000LL, QLocale(QLocale::English, QLocale::UnitedStates)),
             text);
}

// Runs every test with a QCoreApplication and no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(RunsTest)
#include "test_runs.moc"
