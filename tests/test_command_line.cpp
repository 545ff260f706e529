// corvane run as a user's script runs it: the built program in a workspace of its own,
// with the real recorder and no display.
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The built program copied into a fresh workspace.
class Workspace {
  public:
    // Each test builds its own workspace: a temporary directory holding the four folders the
    // program reads and writes, with the built program copied in as `corvane`. The program then
    // runs with this directory as its own folder, and nothing is shared between tests.
    Workspace() {
        for (const char* folder : {"collections", "scripts", "temp", "logs"})
            QDir(dir_.path()).mkdir(QString::fromLatin1(folder));
        QFile::copy(QStringLiteral(CORVANE_PROGRAM), path("corvane"));
    }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    // When the file cannot be opened or is written short, QVERIFY records a test failure and
    // returns from this helper only; the calling test goes on with its next line.
    void write(const QString& relative, const QByteArray& bytes) const {
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    // An unreadable or absent file reads as the text "<missing>", so a test can assert that a file
    // was never written by comparing with that text instead of testing existence separately.
    QByteArray read(const QString& relative) const {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Starts `corvane` with `arguments` in the workspace, without a display (or with the
    // `display` given).
    void start(QProcess& process, const QStringList& arguments, const QString& program = QString(),
               const QString& display = QString()) const {
        // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed from the inherited environment,
        // so the program sees no display whatever machine runs the tests. Only afterwards is the
        // given `display` put back as DISPLAY, which lets a test name a display that does not
        // answer.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        process.setProcessEnvironment(environment);
        // With the workspace as working directory, relative commands such as `./corvane` in the
        // bash, sh and script command lines resolve to the copied program.
        process.setWorkingDirectory(dir_.path());
        // An empty `program` starts the copied corvane. A test that needs a shell or a pty wrapper
        // passes "bash", "sh" or "script" here and still gets the same cleaned environment and
        // directory.
        process.start(program.isEmpty() ? path("corvane") : program, arguments);
    }

    // The default status of -1 stands for "no exit code": the run timed out or the process did not
    // exit normally.
    struct Result {
        int status = -1;
        QString out;
        QString err;
    };
    // Starts the program and waits up to 30 s. On timeout it returns the default Result (status
    // -1, empty texts), and the QProcess is destroyed with the process still running, which kills
    // it. Otherwise stdout and stderr are read in full and decoded as UTF-8.
    Result run(const QStringList& arguments, const QString& display = QString()) const {
        QProcess process;
        start(process, arguments, QString(), display);
        if (!process.waitForFinished(30000))
            return {};
        // A crash or a death by signal yields -1 rather than the exit code, so a compare with 0, 1
        // or 2 cannot pass by accident on a killed program.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

  private:
    // QTemporaryDir removes the directory and everything in it when the Workspace is destroyed, so
    // batch files, logs and histories go with each test.
    QTemporaryDir dir_;
};

// Blank lines and the trailing newline vanish. For example "a\n\nb\n" gives {"a", "b"}, so "ends
// with newline" never counts as an extra line.
QStringList lines(const QString& text) {
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// The lines of the batch files, in the order of their names (they come as the batch files
// end), and the summary last.
QStringList sortedLines(const QString& text) {
    // Batch files end in an order that varies from run to run, so the per-server lines are sorted
    // and the summary, always printed last, is kept at the end. For example "web02: exit 0\nweb01:
    // exit 0\n2 servers: ...\n" gives {"web01: exit 0", "web02: exit 0", "2 servers: ..."}. Empty
    // text gives a list holding one empty string.
    QStringList all = lines(text);
    const QString summary = all.isEmpty() ? QString() : all.takeLast();
    all.sort();
    return all << summary;
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the rows that the slot of
// the same name without it reads with QFETCH, running once per row.
class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    void allPassAndOneFails();
    void usageErrorsAndRefusals_data();
    void usageErrorsAndRefusals();
    void jsonHoldsEachBatchFile();
    void runLaterPrintsThePath();
    void resultsNeverKeepALaunchOut();
    void resultsTellWhatTheLastLaunchDid();
    void interruptStopsTheLaunch_data();
    void interruptStopsTheLaunch();
    void closedOutputStopsTheLaunch();
    void secondRunInTheSameFolderRefused();
    void unsafeNamesRefusedUnlessAllowed();
    void atMostNAtOnce();
    void everyEndIsSeenUnderLoad();
    void progressLineOnlyOnATerminal();
    void timeLimitEndsTheWholeGroup_data();
    void timeLimitEndsTheWholeGroup();
    void hangingServerTimesOut_data();
    void hangingServerTimesOut();
    void stopWhileWaitingForASlot();
    void endLinesComeAsEachEnds();
    void rolloutStopsAndRetryResumesIt();
    void goAheadOnTheTerminal_data();
    void goAheadOnTheTerminal();
    void hostLists_data();
    void hostLists();
    void fullRunLogStillReportsEveryStart();
    void heldHistoryGivenUpOnSecondCtrlC();
    void runsOfAKilledProgramReadLater();
    void whatABatchFileStartedEndsWithIt_data();
    void whatABatchFileStartedEndsWithIt();
};

// Spawn mode gives one line per server and a summary. A failing server makes the exit status 1.
// Normal mode gives one batch file for all servers, and batch files are numbered on from those
// already in temp.
void CommandLineTest::allPassAndOneFails() {
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\nweb03\n");
    // %s stands for the server name, so web02's copy runs `[ web02 = web02 ] && exit 2` and fails
    // with status 2 while the others reach `exit 0`.
    ws.write("scripts/check.txt", "echo checked %s\n[ %s = web02 ] && exit 2\nexit 0\n");
    ws.write("scripts/fine.txt", "echo fine %s\n");
    // A file that corvane did not write, left in temp to check that a launch does not empty the
    // folder.
    ws.write("temp/left-over.txt", "kept");

    // The names the window lists, without .txt.
    Workspace::Result result =
        ws.run({"run", "--collection", "web", "--template", "fine", "--spawn"});
    QCOMPARE(result.status, 0);
    QCOMPARE(sortedLines(result.out), (QStringList{"web01: exit 0", "web02: exit 0",
                                                   "web03: exit 0", "3 servers: 3 ok, 0 failed"}));
    QCOMPARE(lines(result.err),
             QStringList{"corvane run: no display, so the batch files run without terminal "
                         "windows; their output is kept in " +
                         ws.path("temp") + "."});
    // A display that does not answer is none; without terminals nothing needs saying.
    result = ws.run({"run", "--collection", "web", "--template", "fine", "--spawn"}, ":1097");
    QCOMPARE(result.status, 0);
    QVERIFY2(result.err.startsWith("corvane run: the display :1097 does not answer, so the batch "
                                   "files run without terminal windows"),
             qPrintable(result.err));
    // With --no-terminal no windows were asked for, so losing the display needs no notice and
    // stderr stays empty.
    result = ws.run({"run", "--collection", "web", "--template", "fine", "--no-terminal"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());

    // The `--collection=NAME` form and names given with their .txt suffix are accepted alike.
    result = ws.run({"run", "--collection=web.txt", "--template", "check.txt", "--spawn"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.out.contains("web02: exit 2\n"), qPrintable(result.out));
    QVERIFY(result.out.endsWith("3 servers: 2 ok, 1 failed\n"));
    // The next free numbers; the temp folder as it was found, its files kept.
    QCOMPARE(ws.read("temp/temp10.bat"),
             QByteArray("echo checked web03\n[ web03 = web02 ] && exit 2\nexit 0\n\n"));
    QCOMPARE(ws.read("temp/left-over.txt"), QByteArray("kept"));
    // The run log, written only once a launch really starts, names the mode it ran in.
    QVERIFY(ws.read("logs/log.txt").contains("Corvane (SPAWN-MODE) launched "));

    // A path to any file; normal mode: one batch file for every server.
    ws.write("elsewhere.txt", "db01\ndb02\n");
    // Any file path works as a collection. Without --spawn, both servers go into the one batch
    // file temp11.bat, which is reported once with the count of its servers.
    result = ws.run({"run", "--collection", ws.path("elsewhere.txt"), "--template", "fine.txt"});
    QCOMPARE(result.status, 0);
    QCOMPARE(lines(result.out),
             (QStringList{"temp11.bat (2 servers): exit 0", "1 batch file of 2 servers: exit 0"}));
}

// `prepare` selects one change to the workspace before the run: "ini: ..." writes corvane.ini, "no
// temp" deletes the temp folder, and "lock" writes a lock naming this test process. %1 in `said`
// stands for the workspace path and %2 for this test's process id; the test fills both in.
void CommandLineTest::usageErrorsAndRefusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");  // the last line on stderr; with status 0, stdout's first
    // A complete and valid launch, which each row spoils with one extra or missing argument.
    const QStringList both{"run", "--collection", "web.txt", "--template", "fine.txt"};
    QTest::newRow("unknown option")
        << (both + QStringList{"--fast"}) << "" << 2
        << "corvane run: Unknown option 'fast'. (see corvane run --help)";
    QTest::newRow("spawn and later") << (both + QStringList{"--spawn", "--later"}) << "" << 2
                                     << "corvane run: --spawn and --later cannot go together";
    QTest::newRow("waves without spawn") << (both + QStringList{"--waves", "1,5"}) << "" << 2
                                         << "corvane run: --waves is for Spawn Mode: add --spawn";
    QTest::newRow("go-ahead without a terminal")
        << (both + QStringList{"--spawn", "--waves", "1", "--confirm-waves"}) << "" << 2
        << "corvane run: --confirm-waves asks on the terminal, and standard input is not one";
    QTest::newRow("waves unreadable")
        << (both + QStringList{"--spawn", "--waves", "1,,5"}) << "" << 2
        << "corvane run: The wave sizes (waves) \"1,,5\" cannot be read: a size is missing "
           "between two commas. Give sizes such as 1, 5, 25%, or none for one wave.";
    QTest::newRow("budget in corvane.ini unreadable")
        << (both + QStringList{"--spawn"}) << "ini: stopAfterFailures=abc" << 2
        << "corvane run: The failure budget (stopAfterFailures) \"abc\" cannot be read: "
           "\"abc\" is not a whole number from 0. Give a number of failures such as 0 or 3, a "
           "share such as 10%, or none to never stop.";
    QTest::newRow("output and group") << (both + QStringList{"--output", "--group"}) << "" << 2
                                      << "corvane run: --json, --output and --group cannot go "
                                         "together";
    QTest::newRow("group of a later launch")
        << (both + QStringList{"--later", "--group"}) << "" << 2
        << "corvane run: --later starts no batch file: it has no output to print";
    QTest::newRow("results: two forms")
        << QStringList{"results", "--csv", "--group"} << "" << 2
        << "corvane results: --json, --output, --group, --csv and --servers each print the "
           "launch in a form of their own: give one of them";
    QTest::newRow("results: a state that is none")
        << QStringList{"results", "--servers", "failed,broken"} << "" << 2
        << "corvane results: --servers takes states among ok, failed, timed-out, unknown, "
           "not-started, ended-by-user, running and all, not \"broken\"";
    QTest::newRow("no collection")
        << QStringList{"run", "--template", "fine.txt"} << "" << 2
        << "corvane run: --collection NAME is missing (see corvane run --help)";
    QTest::newRow("delay without value")
        << (both + QStringList{"--delay"}) << "" << 2
        << "corvane run: Missing value after '--delay'. (see corvane run --help)";
    QTest::newRow("no such collection")
        << QStringList{"run", "--collection", "nope", "--template", "fine.txt"} << "" << 2
        << "corvane run: no collection nope: there is no nope or nope.txt in "
           "%1/collections, and nope is no path of a file";
    QTest::newRow("not a file") << QStringList{"run", "--collection", "/etc", "--template",
                                               "fine.txt"}
                                << "" << 2 << "corvane run: no collection /etc: it is not a file";
    QTest::newRow("no servers") << QStringList{"run", "--collection", "empty.txt", "--template",
                                               "fine.txt"}
                                << "" << 2 << "corvane run: You dummy. Add some servers!";
    QTest::newRow("no template") << QStringList{"run", "--collection", "web.txt", "--template",
                                                "empty.txt"}
                                 << "" << 2 << "corvane run: You dummy. Add a Script!";
    QTest::newRow("bad delay") << (both + QStringList{"--spawn", "--delay", "soon"}) << "" << 2
                               << "corvane run: The start delay must be a number of seconds "
                                  "from 0 to 2147483.647.";
    QTest::newRow("temp missing") << both << "no temp" << 2
                                  << "corvane run: The folder %1/temp does not exist. Create it "
                                     "and launch again.";
    // A lock naming this test's own process: a program that holds the folder.
    QTest::newRow("lock held") << both << "lock" << 2
                               << "corvane run: Corvane is already running in this folder "
                                  "(process %2).";
    QTest::newRow("results: unknown launch")
        << QStringList{"results", "--launch", "x"} << "" << 2
        << "corvane results: --launch takes a launch's number as corvane results lists it, not "
           "\"x\"";
    QTest::newRow("results: one dash") << QStringList{"results", "-json"} << "" << 2
                                       << "corvane results: unknown option -json; long options "
                                          "take two dashes (--json) (see corvane results --help)";
    QTest::newRow("collection twice")
        << (both + QStringList{"--collection", "other.txt"}) << "" << 2
        << "corvane run: --collection is given more than once (see corvane run --help)";
    QTest::newRow("results: last and launch")
        << QStringList{"results", "--last", "--launch", "1"} << "" << 2
        << "corvane results: --last and --launch each pick a launch: give one";
    QTest::newRow("empty timeout") << (both + QStringList{"--timeout="}) << "" << 2
                                   << "corvane run: --timeout takes a whole number from 0 to "
                                      "604800, not \"\"";
    // Both a bare word and a word with dashes, given where the command name belongs, must be
    // refused as unknown commands with status 2.
    for (const char* unknown : {"bogus", "--bogus"}) {
        QTest::addRow("command %s", unknown)
            << QStringList{unknown} << "" << 2
            << QStringLiteral("corvane: unknown command %1").arg(unknown);
    }
    QTest::newRow("results: no history")
        << QStringList{"results"} << "" << 2
        << "corvane results: no launch is kept yet: %1/logs/results.sqlite does not exist";
    // Help rows exit 0, and `said` is then stdout's first line. A one-word argument list gets the
    // program's own usage; "run" and "results" each get their own.
    for (const QStringList& help :
         {QStringList{"--help"}, QStringList{"-h"}, QStringList{"run", "--help"},
          QStringList{"run", "-h"}, QStringList{"results", "--help"}}) {
        QTest::addRow("%s", qPrintable(help.join(' ')))
            << help << "" << 0
            << (help.size() == 1   ? "Usage: corvane                      the window"
                : help[0] == "run" ? "Usage: corvane run (--collection NAME | --servers HOSTS) "
                                     "--template NAME"
                                   : "Usage: corvane results [--last | --launch ID] [--json | "
                                     "--output | --group | --csv |");
    }
}

// Each row runs once plainly and once with --json. A refusal must end with the expected line on
// stderr, exit 2, and leave no run log and no batch file behind.
void CommandLineTest::usageErrorsAndRefusals() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, prepare);
    QFETCH(int, status);
    QFETCH(QString, said);
    Workspace ws;
    ws.write("collections/web.txt", "web01\n");
    ws.write("collections/empty.txt", "\n\n");
    ws.write("scripts/fine.txt", "echo %s\n");
    ws.write("scripts/empty.txt", "");
    // mid(5) drops the "ini: " prefix, so "ini: stopAfterFailures=abc" writes
    // "[launch]\nstopAfterFailures=abc\n".
    if (prepare.startsWith("ini: "))
        ws.write("corvane.ini", "[launch]\n" + prepare.mid(5).toUtf8() + "\n");
    if (prepare == "no temp")
        QVERIFY(QDir(ws.path("temp")).removeRecursively());
    // The lock holds a process id, a program name and a host name, one per line. It names this
    // test, which is running on this host, so corvane must take the folder as held and report this
    // process id.
    if (prepare == "lock") {
        ws.write(".corvane.lock", QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                                      QCoreApplication::applicationName().toUtf8() + "\n" +
                                      QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // ws.path(".") ends in "/.", and chopped(2) cuts those two characters. For example
    // "/tmp/abc/." becomes "/tmp/abc", the form the program prints in its messages.
    said = said.replace("%1", ws.path(".").chopped(2))
               .replace("%2", QString::number(QCoreApplication::applicationPid()));
    // As a script reads it: the line on stderr, and with --json one document on stdout.
    for (bool json : {false, true}) {
        const Workspace::Result result = ws.run(
            json ? arguments.first(1) + QStringList{"--json"} + arguments.mid(1) : arguments);
        QCOMPARE(result.status, status);
        // For a successful help run the loop stops after the plain pass, so no --json run is made
        // for help rows.
        if (status == 0) {
            QCOMPARE(lines(result.out).value(0), said);
            QCOMPARE(result.err, QString());
            break;
        }
        QCOMPARE(lines(result.err).last(), said);
        if (json) {
            QJsonParseError error;
            const QJsonObject document =
                QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(document["exitStatus"].toInt(), 2);
            // The JSON error is the stderr line without its "corvane run: " prefix. section(": ",
            // 1) keeps everything after the first ": ", so later colons inside the message stay.
            QCOMPARE(document["error"].toString(), said.section(": ", 1));
        } else {
            QCOMPARE(result.out, QString());
        }
    }
    // Refusals happen before any launch begins: the run log is still absent and temp holds no
    // file.
    QCOMPARE(ws.read("logs/log.txt"), QByteArray("<missing>"));
    QCOMPARE(QDir(ws.path("temp")).entryList(QDir::Files), QStringList{});
}

// With --json a spawn launch prints one document. Each batch file entry names its one server, its
// state, its exit status, an output file holding what it printed, and its batch file path under
// temp.
void CommandLineTest::jsonHoldsEachBatchFile() {
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\n");
    ws.write("scripts/check.txt", "echo output of %s\n[ %s = web02 ] && exit 3\nexit 0\n");
    const Workspace::Result result =
        ws.run({"run", "--collection", "web.txt", "--template", "check.txt", "--spawn", "--json"});
    QCOMPARE(result.status, 1);
    QJsonParseError error;
    const QJsonObject launch = QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(launch["mode"].toString(), QStringLiteral("spawn"));
    QCOMPARE(launch["servers"].toInt(), 2);
    QCOMPARE(launch["failedServers"].toInt(), 1);
    const QJsonArray files = launch["batchFiles"].toArray();
    QCOMPARE(files.size(), 2);
    QStringList states;
    for (const QJsonValue& value : files) {
        const QJsonObject file = value.toObject();
        // In spawn mode each batch file has exactly one server, so element 0 of "servers" is the
        // server it ran for.
        const QString server = file["servers"].toArray()[0].toString();
        states.append(server + ": " + file["state"].toString() + " " +
                      QString::number(file["exitStatus"].toInt()));
        QFile output(file["output"].toString());
        QVERIFY(output.open(QIODevice::ReadOnly));
        QVERIFY(output.readAll().contains("output of " + server.toUtf8()));
        QVERIFY(file["batchFile"].toString().startsWith(ws.path("temp/temp")));
    }
    // Entries come in the order the batch files ended, which varies, so the collected states are
    // sorted before the compare.
    states.sort();
    QCOMPARE(states, (QStringList{"web01: exit 0 0", "web02: exit 3 3"}));
}

void CommandLineTest::resultsTellWhatTheLastLaunchDid() {
    Workspace ws;
    // With no history database yet, `results` refuses with status 2.
    QCOMPARE(ws.run({"results"}).status, 2);  // nothing kept yet
    ws.write("collections/web.txt", "web01\nweb02\nweb03\n");
    ws.write("scripts/check.txt", "echo checked %s\n[ %s = web02 ] && exit 3\nexit 0\n");
    const Workspace::Result first =
        ws.run({"run", "--collection", "web.txt", "--template", "check.txt", "--spawn", "--json"});
    QCOMPARE(first.status, 1);
    const qint64 firstId =
        QJsonDocument::fromJson(first.out.toUtf8()).object()["launch"].toInteger();
    QCOMPARE(firstId, 1);
    // A normal launch whose middle server's check fails: its one batch file ends with the
    // status of its last command, and no server of it is said to be ok.
    ws.write("collections/a.txt", "a1\na2\na3\n");
    // In normal mode all three servers share one batch file, and its status is that of its last
    // command. a3's test `[ a3 != a2 ]` succeeds, so the file exits 0 even though a2's test
    // failed. The three spawned files of launch 1 took temp1 to temp3, so this one is temp4.
    ws.write("scripts/middle.txt", "echo checking %s; [ %s != a2 ]\n");
    const Workspace::Result normal = ws.run({"run", "--collection", "a", "--template", "middle"});
    QCOMPARE(normal.status, 0);
    QCOMPARE(lines(normal.out),
             (QStringList{"temp4.bat (3 servers): exit 0", "1 batch file of 3 servers: exit 0"}));

    // The latest launch, as a script reads it.
    Workspace::Result latest = ws.run({"results", "--json"});
    QCOMPARE(latest.status, 0);
    QJsonObject launch = QJsonDocument::fromJson(latest.out.toUtf8()).object();
    QCOMPARE(launch["launch"].toInteger(), 2);
    QCOMPARE(launch["mode"].toString(), QStringLiteral("normal"));
    QCOMPARE(launch["summary"].toString(), QStringLiteral("1 batch file of 3 servers: exit 0"));
    QCOMPARE(launch["counts"].toObject()["ok"].toInt(), 1);  // batch files
    const QJsonObject batch = launch["batchFiles"].toArray()[0].toObject();
    QCOMPARE(batch["exitStatus"].toInt(), 0);
    QCOMPARE(batch["servers"].toArray().size(), 3);
    // A normal-mode launch has no per-server outcome, so per-server entries carry neither an exit
    // status nor a state; only the batch file has one.
    for (const QJsonValue& server : launch["results"].toArray()) {
        QVERIFY(!server.toObject().contains("exitStatus"));
        QVERIFY(!server.toObject().contains("state"));
    }
    // mid(1) skips the launch's header line. The batch file follows, then each of its servers
    // indented by two spaces.
    QCOMPARE(lines(ws.run({"results"}).out).mid(1),
             (QStringList{"temp4.bat (3 servers): exit 0", "  a1", "  a2", "  a3"}));
    // CSV rows end in CR LF. There is one header row and one row for the batch file, whose servers
    // a1 to a3 are folded as a[1-3].
    const QStringList csv = ws.run({"results", "--csv"}).out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 2);
    QVERIFY2(csv[1].startsWith("a[1-3],in temp4.bat: exit 0,,"), qPrintable(csv[1]));

    // An earlier one by its number: each server's state, the summary and the counts.
    latest = ws.run({"results", "--launch", "1", "--json"});
    QCOMPARE(latest.status, 1);
    launch = QJsonDocument::fromJson(latest.out.toUtf8()).object();
    QCOMPARE(launch["servers"].toInt(), 3);
    QCOMPARE(launch["summary"].toString(), QStringLiteral("2 ok \u00b7 1 failed"));
    QCOMPARE(launch["counts"].toObject()["failed"].toInt(), 1);
    QStringList servers;
    for (const QJsonValue& value : launch["results"].toArray()) {
        const QJsonObject server = value.toObject();
        servers += server["server"].toString() + ": " + server["state"].toString() + ", " +
                   server["lastLine"].toString();
    }
    QCOMPARE(servers, (QStringList{"web01: exit 0, checked web01", "web02: exit 3, checked web02",
                                   "web03: exit 0, checked web03"}));
    const Workspace::Result text = ws.run({"results", "--launch=1"});
    // section(':', -1) keeps the text after the header's last colon, which is the summary with its
    // leading space.
    QCOMPARE(lines(text.out).first().section(':', -1), QStringLiteral(" 2 ok \u00b7 1 failed"));
    QCOMPARE(lines(text.out).mid(1),
             (QStringList{"web01: exit 0", "web02: exit 3", "web03: exit 0"}));
    // A launch number the history does not hold is refused with status 2.
    QCOMPARE(ws.run({"results", "--launch", "9"}).status, 2);

    // What the servers said: each line after its server, and each distinct output once.
    QCOMPARE(ws.run({"results", "--launch", "1", "--output"}).out,
             QStringLiteral("web01: checked web01\nweb02: checked web02\nweb03: checked web03\n"));
    // Every server prints the same text, but web02 exits 1. Grouping therefore joins web01 and
    // web03 (same output, same status), folded as web[01,03], and puts web02 in a group of its
    // own.
    ws.write("scripts/same.txt", "echo same\n[ %s != web02 ]\n");
    const Workspace::Result grouped =
        ws.run({"run", "--collection", "web", "--template", "same", "--spawn", "--group"});
    QCOMPARE(grouped.status, 1);
    const QString groups = QStringLiteral(
        "web[01,03] (2): exit 0\n----------------\nsame\n\n"
        "web02 (1): exit 1\n----------------\nsame\n\n");
    QCOMPARE(grouped.out, groups + QStringLiteral("3 servers: 2 ok, 1 failed\n"));
    // `results --group` on the latest launch prints the same groups as the launch itself, without
    // the summary line.
    QCOMPARE(ws.run({"results", "--group"}).out, groups);

    // A history of a later version is read by nothing here, and changed by nothing.
    QCOMPARE(
        QProcess::execute("sqlite3", {ws.path("logs/results.sqlite"), "PRAGMA user_version = 99"}),
        0);
    const QByteArray later = ws.read("logs/results.sqlite");
    const Workspace::Result refused = ws.run({"results"});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("written by a later version of Corvane"),
             qPrintable(refused.err));
    QCOMPARE(ws.read("logs/results.sqlite"), later);
}

// A reader that keeps opening the history must never make a launch fail to record itself. A
// read-only copy must also be readable, with no stderr and status 0.
void CommandLineTest::resultsNeverKeepALaunchOut() {
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\n");
    ws.write("scripts/fine.txt", "echo %s\n");
    QCOMPARE(ws.run({"run", "--collection", "web", "--template", "fine"}).status, 0);
    // Read as fast as it goes beside 20 launches: none of them is refused.
    QProcess reader;
    // bash runs `results` in a tight loop for as long as the 20 launches below take, so reads and
    // writes of the history overlap.
    ws.start(reader, {"-c", "while :; do ./corvane results >/dev/null 2>&1; done"}, "bash");
    QVERIFY(reader.waitForStarted());
    for (int i = 0; i < 20; ++i) {
        const Workspace::Result launched =
            ws.run({"run", "--collection", "web", "--template", "fine"});
        QVERIFY2(launched.status == 0, qPrintable(launched.err));
    }
    reader.kill();
    reader.waitForFinished();

    // A copy of the workspace that its reader may not write (a backup, another user's).
    QTemporaryDir copy;
    // cp -a keeps modes and times. chmod then takes write permission from everyone, so the copied
    // program cannot change any file or folder of the copy.
    QVERIFY(QProcess::execute("cp", {"-a", ws.path("."), copy.filePath("ws")}) == 0);
    QVERIFY(QProcess::execute("chmod", {"-R", "a+rX,a-w", copy.path()}) == 0);
    QStringList command{copy.filePath("ws/corvane"), "results", "--json"};
    // The effective user id 0 (root) is not stopped by missing write permission, so setpriv runs
    // the copy as uid and gid 65534 with no supplementary groups. Otherwise the copy runs directly
    // and takeFirst turns the program path into the executable.
    if (::geteuid() == 0)  // root writes anywhere: read as nobody
        command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    QProcess readOnly;
    readOnly.start(::geteuid() == 0 ? "setpriv" : command.takeFirst(), command);
    QVERIFY(readOnly.waitForFinished(10000));
    QCOMPARE(readOnly.readAllStandardError(), QByteArray());
    QCOMPARE(readOnly.exitCode(), 0);
    const QJsonObject launch = QJsonDocument::fromJson(readOnly.readAllStandardOutput()).object();
    // The first launch plus the 20 in the loop make 21, the latest launch in the copy.
    QCOMPARE(launch["launch"].toInteger(), 21);
    // Write permission is given back so QTemporaryDir can delete the copy.
    QProcess::execute("chmod", {"-R", "u+w", copy.path()});
}

// --later writes a run_later_N.bat in the workspace instead of starting anything, and prints its
// path. Each server's command is preceded by an empty line.
void CommandLineTest::runLaterPrintsThePath() {
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\n");
    ws.write("scripts/ping.txt", "ping -c 1 %s");
    const Workspace::Result result =
        ws.run({"run", "--collection", "web.txt", "--template", "ping.txt", "--later"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, ws.path("run_later_1.bat") + "\n");
    // The template has no trailing newline, so the file ends right after the last server's
    // command.
    QCOMPARE(ws.read("run_later_1.bat"), QByteArray("\nping -c 1 web01\n\nping -c 1 web02\n"));
    QCOMPARE(result.err, QString());
    // Nothing started, nothing kept in the results history.
    const QJsonObject json =
        QJsonDocument::fromJson(ws.run({"run", "--collection", "web.txt", "--template", "ping.txt",
                                        "--later", "--json"})
                                    .out.toUtf8())
            .object();
    // The second --later launch takes the next number, and a null "launch" shows nothing was put
    // in the results history.
    QCOMPARE(json["saved"].toString(), ws.path("run_later_2.bat"));
    QCOMPARE(json["servers"].toInt(), 2);
    QVERIFY(json["launch"].isNull());
}

void CommandLineTest::interruptStopsTheLaunch_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("hang-up") << int(SIGHUP);  // a closed ssh session
}

// A signal stops the launch in order. The running server is ended, those still waiting are never
// started, the summary says "stopped", the log records who did not start, and the batch file's
// shell dies with its process group.
void CommandLineTest::interruptStopsTheLaunch() {
    QFETCH(int, signal);
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\nweb03\n");
    // Each batch file writes its shell's process id to shell-<server> in the workspace, then
    // sleeps, so the test can find the shell and watch it end.
    ws.write("scripts/slow.txt", "echo $$ > '" + ws.path("shell-%s").toUtf8() + "'\nsleep 60\n");
    QProcess process;
    // The delay of 3 s between starts leaves web02 and web03 waiting while web01 runs, which is
    // when the signal arrives.
    ws.start(process, {"run", "--collection", "web.txt", "--template", "slow.txt", "--spawn",
                       "--delay", "3"});
    // The first server starts at once; the signal while the second one waits for its turn.
    QTRY_VERIFY_WITH_TIMEOUT(ws.read("shell-web01") != "<missing>", 10000);
    // kill with signal 0 only tests whether the process exists, so the shell is confirmed alive
    // before the signal is sent.
    const pid_t shell = ws.read("shell-web01").trimmed().toInt();
    QVERIFY(shell > 0 && ::kill(shell, 0) == 0);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QString out = QString::fromUtf8(process.readAllStandardOutput());
    // After a hang-up nobody may read standard output: the summary goes to stderr.
    if (signal == SIGHUP)
        out += lines(QString::fromUtf8(process.readAllStandardError())).last();
    QCOMPARE(
        sortedLines(out),
        (QStringList{"web01: ended by the user", "web02: not started", "web03: not started",
                     "3 servers: 0 ok, 0 failed, 1 ended by the user, 2 not started, stopped"}));
    // The log entry ends with the servers not started, the stop notice, and a closing line of 67
    // dashes.
    QVERIFY2(ws.read("logs/log.txt")
                 .endsWith("Not started: web02\nStopped by the user after 1 of 3 servers.\n" +
                           QByteArray(67, '-') + "\n"),
             ws.read("logs/log.txt").constData());
    QVERIFY(ws.read("shell-web02") == "<missing>");
    // The batch file's shell was ended with its process group.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(shell, 0) != 0, 5000);
}

void CommandLineTest::closedOutputStopsTheLaunch() {
    // `corvane run ... | head -1`: the reader goes after the first line, and the next line
    // written stops the launch in order instead of ending the program under its batch files.
    Workspace ws;
    ws.write("collections/web.txt", "web01\nweb02\nweb03\n");
    // web01 exits at once, web02 after 1 s, and web03 sleeps 60 s. head -1 exits after web01's
    // line, so web02's end line is written into a closed pipe while web03 is still running.
    ws.write("scripts/steps.txt", "echo $$ > '" + ws.path("shell-%s").toUtf8() +
                                      "'\n[ %s = web01 ] && exit 0\n[ %s = web02 ] && sleep 1 && "
                                      "exit 0\nsleep 60\n");
    QProcess pipeline;
    // PIPESTATUS[0] is corvane's own exit status rather than head's, echoed to stderr after the
    // pipeline so the test can read it.
    ws.start(pipeline,
             {"-c",
              "./corvane run --collection web --template steps --spawn --no-terminal | "
              "head -1; echo \"status ${PIPESTATUS[0]}\" >&2"},
             "bash");
    QVERIFY(pipeline.waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(pipeline.readAllStandardOutput()),
             QStringLiteral("web01: exit 0\n"));
    const QStringList err = lines(QString::fromUtf8(pipeline.readAllStandardError()));
    // The last two stderr lines are the summary, written to stderr since stdout is gone, and the
    // status line. web02 still counts as ok, and web03 as ended by the user.
    QCOMPARE(err.mid(err.size() - 2),
             (QStringList{"3 servers: 2 ok, 0 failed, 1 ended by the user, stopped", "status 1"}));
    const pid_t shell = ws.read("shell-web03").trimmed().toInt();
    QVERIFY(shell > 0);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(shell, 0) != 0, 5000);
    // The history records web03 as ended by the user, so `results` reports the interruption as it
    // happened.
    QVERIFY(lines(ws.run({"results"}).out).contains("web03: ended by the user"));
}

// A lock keeps one launch per folder. temp1.bat appearing shows the first run holds the folder, so
// the second is refused with status 2 and the first one's process id, and only one launch reaches
// the log.
void CommandLineTest::secondRunInTheSameFolderRefused() {
    Workspace ws;
    ws.write("collections/web.txt", "web01\n");
    ws.write("scripts/slow.txt", "sleep 3\n");
    QProcess first;
    ws.start(first, {"run", "--collection", "web.txt", "--template", "slow.txt"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ws.path("temp/temp1.bat")), 10000);
    const Workspace::Result second =
        ws.run({"run", "--collection", "web.txt", "--template", "slow.txt"});
    QCOMPARE(second.status, 2);
    QCOMPARE(lines(second.err),
             QStringList{QStringLiteral("corvane run: Corvane is already running in this folder "
                                        "(process %1).")
                             .arg(first.processId())});
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(ws.read("logs/log.txt").count("launched"), 1);
}

void CommandLineTest::unsafeNamesRefusedUnlessAllowed() {
    Workspace ws;
    // A server name carrying a shell command that would create the file "owned" in the workspace
    // if the name reached a shell unquoted.
    const QString owning = "web07; echo owned > '" + ws.path("owned") + "'";
    // A name holding double quotes, a backslash and a tab, used to check how names are kept and
    // printed.
    const QString quoted = QStringLiteral("\"q\\b\tt\"");
    ws.write("collections/web.txt",
             (QStringLiteral("web01\U0001F600\n") + owning + u'\n' + quoted + u'\n').toUtf8());
    ws.write("scripts/echo.txt", "echo %s\n");
    Workspace::Result result = ws.run({"run", "--collection", "web.txt", "--template", "echo.txt"});
    QCOMPARE(result.status, 2);
    const QStringList said = lines(result.err);
    QVERIFY2(said.contains("corvane run: 2 server names hold characters that the shell or "
                           "the command would act on:"),
             qPrintable(result.err));
    QVERIFY(said.contains("line 2: web07; echo owned > '" + ws.path("owned") + "'"));
    QCOMPARE(ws.read("logs/log.txt"), QByteArray("<missing>"));
    QCOMPARE(QDir(ws.path("temp")).entryList(QDir::Files), QStringList{});

    result = ws.run(
        {"run", "--collection", "web.txt", "--template", "echo.txt", "--allow-unsafe-names"});
    QCOMPARE(result.status, 0);
    // With --allow-unsafe-names the second name runs as written, and the "owned" file appearing
    // proves its command part reached the shell.
    QCOMPARE(ws.read("owned"), QByteArray("owned\n"));  // what the user allowed
    // Kept and given back as they were; printed for a terminal, escaped.
    QStringList names;
    // The JSON history gives the names back exactly as read, in collection order, including the
    // emoji, the command and the tab.
    for (const QJsonValue& server :
         QJsonDocument::fromJson(ws.run({"results", "--json"}).out.toUtf8())["results"].toArray())
        names += server["server"].toString();
    QCOMPARE(names, (QStringList{QStringLiteral("web01\U0001F600"), owning, quoted}));
    // On a terminal the same name is escaped: the backslash is doubled and the tab shown as \t,
    // indented by two spaces under its batch file.
    QCOMPARE(lines(ws.run({"results"}).out).last(), QStringLiteral("  \"q\\\\b\\tt\""));
}

void CommandLineTest::atMostNAtOnce() {
    Workspace ws;
    QByteArray servers;
    // Names s01 to s12, zero-padded to two digits by arg(i, 2, 10, '0').
    for (int i = 1; i <= 12; ++i)
        servers += QStringLiteral("s%1\n").arg(i, 2, 10, QChar(u'0')).toUtf8();
    ws.write("collections/twelve.txt", servers);
    ws.write("scripts/second.txt", "sleep 1\n");
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    ws.start(process, {"run", "--collection", "twelve.txt", "--template", "second.txt", "--spawn",
                       "--max-running", "3", "--no-terminal"});
    // Sampled as it runs: the runs begun (a pid file) and not ended (no status).
    const QDir temp(ws.path("temp"));
    int most = 0;
    // Polled every 20 ms. A run has begun when its .pid file exists and has ended when its .status
    // file exists, so the difference is the number running at that moment.
    while (!process.waitForFinished(20)) {
        const QStringList pids = temp.entryList({"*.pid"});
        const QStringList statuses = temp.entryList({"*.status"});
        most = std::max(most, int(pids.size() - statuses.size()));
        QVERIFY(timer.elapsed() < 20000);
    }
    const qint64 ms = timer.elapsed();
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(most <= 3, qPrintable(QString::number(most)));
    // The limit must be reached as well as kept: three at once, not fewer.
    QCOMPARE(most, 3);
    QCOMPARE(temp.entryList({"*.status"}).size(), 12);
    // Twelve 1 s runs, three at a time, take four rounds, about 4 s. The bounds allow 3.5 s to 8
    // s.
    QVERIFY2(ms > 3500 && ms < 8000, qPrintable(QString::number(ms)));
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput())
                .endsWith("12 servers: 12 ok, 0 failed\n"));
}

void CommandLineTest::everyEndIsSeenUnderLoad() {
    // A recorder writes its status and ends in one moment; a look between the two must not
    // take a run that exited 0 for one of unknown end. Two busy loops make the moment last.
    Workspace ws;
    // 2000 servers, with the 1000th renamed "victim", make the many ends happen close together.
    QByteArray servers;
    for (int i = 1; i <= 2000; ++i)
        servers += (i == 1000 ? QByteArray("victim") : "s" + QByteArray::number(i)) + '\n';
    ws.write("collections/many.txt", servers);
    // The victim's recorder is killed before it writes a status.
    ws.write("scripts/one.txt",
             "[ %s = victim ] && kill -9 $PPID $(ps -o ppid= -p $PPID)\necho %s\n");
    // Two bash busy loops keep processors busy for the whole test and are killed at its end.
    std::vector<std::unique_ptr<QProcess>> load;
    for (int i = 0; i < 2; ++i) {
        load.push_back(std::make_unique<QProcess>());
        load.back()->start("bash", {"-c", "while :; do :; done"});
    }
    // Three rounds make it likelier that a look falls between a recorder's status and its end.
    // Each round must report 1999 exits of 0 and only the victim as of unknown end.
    for (int round = 0; round < 3; ++round) {
        QProcess process;
        ws.start(process, {"run", "--collection", "many", "--template", "one", "--spawn",
                           "--max-running", "100", "--no-terminal"});
        QVERIFY(process.waitForFinished(60000));
        const QStringList said = lines(QString::fromUtf8(process.readAllStandardOutput()));
        QCOMPARE(said.filter(": exit 0").size(), 1999);
        QCOMPARE(said.filter("victim: ended, status unknown").size(), 1);
        // The counts in the summary are formatted by the current locale, for example "2,000" under
        // an English locale with group separators, so the expected text is built the same way.
        QCOMPARE(said.last(), QLocale().toString(2000) + " servers: " + QLocale().toString(1999) +
                                  " ok, 0 failed, 1 unknown");
    }
    for (auto& loop : load) {
        loop->kill();
        loop->waitForFinished();
    }
}

void CommandLineTest::progressLineOnlyOnATerminal() {
    Workspace ws;
    QByteArray servers;
    for (int i = 1; i <= 12; ++i)
        servers += "s" + QByteArray::number(i) + '\n';
    ws.write("collections/twelve.txt", servers);
    ws.write("scripts/slow.txt", "sleep 0.3\n");
    const QStringList launch{"run",     "--collection",  "twelve", "--template",   "slow",
                             "--spawn", "--max-running", "4",      "--no-terminal"};
    // On a terminal (script gives it one): drawn in place, and erased before each line.
    QProcess terminal;
    // `script -qec CMD /dev/null` runs the command on a pseudo-terminal and discards the
    // typescript file. What the program draws on the terminal comes out on script's stdout.
    ws.start(terminal, {"-qec", "./corvane " + launch.join(' '), "/dev/null"}, "script");
    QVERIFY(terminal.waitForFinished(30000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    // The progress line is drawn after a carriage return, then erased with ESC[K, a carriage
    // return and ESC[K again before a line is written.
    QVERIFY2(shown.contains(QRegularExpression("\r\\d+ of 12 started \u00b7 \\d+ running "
                                               "\u00b7 0 failed[^\r]*\x1b\\[K\r\x1b\\[K")),
             qPrintable(shown));
    // Erased at the end: nothing of it after the summary.
    const QString after = shown.section("\x1b[K", -1);
    QVERIFY2(after.contains("12 servers: 12 ok, 0 failed") && !after.contains("started"),
             qPrintable(after));
    // Never when stderr is not a terminal.
    const Workspace::Result piped = ws.run(launch);
    QCOMPARE(piped.status, 0);
    QVERIFY2(!piped.err.contains("started"), qPrintable(piped.err));
}

void CommandLineTest::timeLimitEndsTheWholeGroup_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("within");
    // `within` is how many milliseconds the processes may take to vanish. %1 is replaced by the
    // path of the file that receives the shell's process id.
    QTest::newRow("sleeps") << QByteArray("echo $$ > '%1'\nsleep 60\n") << 3000;
    // SIGTERM taken for nothing: the SIGKILL 5 s later ends it.
    QTest::newRow("ignores SIGTERM")
        << QByteArray("trap '' TERM\necho $$ > '%1'\nsleep 60 & wait\nsleep 60\n") << 9000;
}

void CommandLineTest::timeLimitEndsTheWholeGroup() {
    QFETCH(QByteArray, script);
    QFETCH(int, within);
    Workspace ws;
    ws.write("collections/one.txt", "web01\n");
    ws.write("scripts/hang.txt", QString::fromUtf8(script).arg(ws.path("shell")).toUtf8());
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    ws.start(process, {"run", "--collection", "one.txt", "--template", "hang.txt", "--timeout", "2",
                       "--no-terminal"});
    QString out;
    // stdout is read in slices of up to 100 ms until the time-out line shows or 10 s pass. The
    // time-out line must arrive within 3 s of the start for a limit of 2 s.
    while (!out.contains("timed out") && timer.elapsed() < 10000) {
        process.waitForReadyRead(100);
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    QVERIFY2(out.startsWith("temp1.bat (1 server): timed out after 2 s\n"), qPrintable(out));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(process.waitForFinished(within + 2000));
    QCOMPARE(process.exitCode(), 1);
    // Nothing of the run is left: the batch file's shell, its group, the recorder's.
    const pid_t shell = ws.read("shell").trimmed().toInt();
    // The recorder's process id file is named after the batch file, matched by temp1.*.pid.
    // Exactly one must exist.
    const QStringList pidFile = QDir(ws.path("temp")).entryList({"temp1.*.pid"});
    QCOMPARE(pidFile.size(), 1);
    const pid_t recorder = ws.read("temp/" + pidFile[0]).trimmed().toInt();
    QVERIFY(shell > 1 && recorder > 1);
    // kill with 0 on a negative id tests the whole process group whose id is the recorder's. The
    // shell, that group and the recorder itself must all be gone within `within` milliseconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        ::kill(shell, 0) != 0 && ::kill(-recorder, 0) != 0 && ::kill(recorder, 0) != 0, within);
}

void CommandLineTest::hangingServerTimesOut_data() {
    QTest::addColumn<QByteArray>("servers");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QStringList>("expected");
    // `longest` bounds, in seconds, the time from a batch file's start to its end as recorded in
    // the history.
    QTest::addColumn<double>("longest");  // seconds a batch file may take, start to end
    QTest::newRow("one hangs") << QByteArray("a1\na2\nhangs\na4\n")
                               << QByteArray("[ %s = hangs ] && sleep 60\nexit 0\n") << "1"
                               << QStringList{"a1: exit 0", "a2: exit 0", "a4: exit 0",
                                              "hangs: timed out after 1 s",
                                              "4 servers: 3 ok, 0 failed, 1 timed out"}
                               << 1.1;
    // Never ended before its limit, ended within 100 ms after it, ten at once.
    const QByteArray ten = "s0\ns1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9\n";
    QStringList ok, timedOut;
    for (int i = 0; i < 10; ++i) {
        ok << QStringLiteral("s%1: exit 0").arg(i);
        timedOut << QStringLiteral("s%1: timed out after 1 s").arg(i);
    }
    ok << "10 servers: 10 ok, 0 failed";
    timedOut << "10 servers: 0 ok, 0 failed, 10 timed out";
    // A 0.95 s sleep under a 1 s limit must count as ok and take at most 1.0 s.
    QTest::newRow("just under the limit") << ten << QByteArray("sleep 0.95\n") << "1" << ok << 1.0;
    // A timer of the event loop may fire 5% early: 150 ms of 3 s.
    QTest::newRow("just under a longer limit")
        << ten << QByteArray("sleep 2.8\n") << "3" << ok << 3.0;
    // Sleeps of 5 s against 1 s: all ten time out and each must end by 1.1 s.
    QTest::newRow("far over the limit") << ten << QByteArray("sleep 5\n") << "1" << timedOut << 1.1;
}

void CommandLineTest::hangingServerTimesOut() {
    QFETCH(QByteArray, servers);
    QFETCH(QByteArray, script);
    QFETCH(QString, limit);
    QFETCH(QStringList, expected);
    QFETCH(double, longest);
    Workspace ws;
    ws.write("collections/four.txt", servers);
    ws.write("scripts/maybe.txt", script);
    const Workspace::Result result =
        ws.run({"run", "--collection", "four.txt", "--template", "maybe.txt", "--spawn",
                "--max-running", "10", "--timeout", limit, "--no-terminal"});
    QCOMPARE(sortedLines(result.out), expected);
    const Workspace::Result report = ws.run({"results", "--json"});
    for (const QJsonValue batch :
         QJsonDocument::fromJson(report.out.toUtf8())["batchFiles"].toArray()) {
        // The start and end times are ISO strings with milliseconds, so their difference is the
        // run's length in milliseconds.
        const qint64 took =
            QDateTime::fromString(batch["started"].toString(), Qt::ISODateWithMs)
                .msecsTo(QDateTime::fromString(batch["ended"].toString(), Qt::ISODateWithMs));
        // A batch file reported as timed out must have run at least its whole limit. For example,
        // with limit "1", took must be 1000 ms or more.
        if (batch["state"].toString().startsWith("timed out"))
            QVERIFY2(took >= limit.toInt() * 1000, qPrintable(QString::number(took)));
        QVERIFY2(took <= longest * 1000, qPrintable(QString::number(took)));
    }
}

// With one slot, web02 waits for web01's slot when SIGINT arrives. It must be reported as not
// started and never run its script.
void CommandLineTest::stopWhileWaitingForASlot() {
    Workspace ws;
    ws.write("collections/three.txt", "web01\nweb02\nweb03\n");
    ws.write("scripts/slow.txt", "touch '" + ws.path("started-%s").toUtf8() + "'\nsleep 60\n");
    QProcess process;
    ws.start(process, {"run", "--collection", "three.txt", "--template", "slow.txt", "--spawn",
                       "--max-running", "1", "--no-terminal"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ws.path("started-web01")), 10000);
    // Half a second after web01 starts, the launch is surely waiting for the slot and not between
    // starts.
    QTest::qWait(500);  // web02 waits for the slot web01 holds
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(
        sortedLines(QString::fromUtf8(process.readAllStandardOutput())),
        (QStringList{"web01: ended by the user", "web02: not started", "web03: not started",
                     "3 servers: 0 ok, 0 failed, 1 ended by the user, 2 not started, stopped"}));
    QVERIFY(!QFileInfo::exists(ws.path("started-web02")));
    QVERIFY2(ws.read("logs/log.txt")
                 .endsWith("Not started: web02\nStopped by the user after 1 of 3 servers.\n" +
                           QByteArray(67, '-') + "\n"),
             ws.read("logs/log.txt").constData());
}

// End lines are printed as each batch file ends, not at the end of the launch.
void CommandLineTest::endLinesComeAsEachEnds() {
    Workspace ws;
    ws.write("collections/three.txt", "s1\ns2\ns3\n");
    ws.write("scripts/mark.txt", "touch '" + ws.path("started-%s").toUtf8() + "'\n");
    QProcess process;
    ws.start(process, {"run", "--collection", "three", "--template", "mark", "--spawn", "--delay",
                       "2", "--no-terminal"});
    QString out;
    // Read until the first full line arrives or 10 s pass with nothing read.
    while (!out.contains('\n') && process.waitForReadyRead(10000))
        out += QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(out, QStringLiteral("s1: exit 0\n"));
    // With 2 s between starts, s3 has not started yet when s1's end line arrives.
    QVERIFY(!QFileInfo::exists(ws.path("started-s3")));
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
}

// A run log that can no longer grow stops further starts. Every server already started is still
// waited for and reported, and the rest are reported as not started.
void CommandLineTest::fullRunLogStillReportsEveryStart() {
    // The run log reaches the largest file this process may write a few servers in: the
    // rest never start, and those started are still waited for and told.
    Workspace ws;
    // The log is filled up to just below the size allowed by the limit set below, leaving room for
    // only a few servers' entries.
    ws.write("logs/log.txt", QByteArray(2 * 1024 * 1024 - 150, 'x') + '\n');
    QByteArray servers;
    for (int i = 10; i < 30; ++i)
        servers += "s" + QByteArray::number(i) + '\n';
    ws.write("collections/twenty.txt", servers);
    ws.write("scripts/slow.txt", "echo checking %s; sleep 1\n");
    QProcess process;
    // `ulimit -f` caps the size of files the program may write. `trap '' XFSZ` makes the signal
    // ignored so a write past the cap fails with an error, "File too large", instead of killing
    // the process. exec keeps the same process id.
    ws.start(process,
             {"-c",
              "trap '' XFSZ; ulimit -f 4096; exec ./corvane run --collection twenty "
              "--template slow --spawn --no-terminal"},
             "sh");
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    const QStringList out = lines(QString::fromUtf8(process.readAllStandardOutput()));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("File too large"), qPrintable(err));
    // Twenty servers plus the summary make 21 lines. At least one and at most 19 may have run;
    // every other server must be reported as not started.
    QCOMPARE(out.size(), 21);
    const qsizetype ok = out.filter(": exit 0").size();
    QVERIFY2(ok > 0 && ok < 20, qPrintable(out.join('\n')));
    QCOMPARE(out.filter(": not started").size(), 20 - ok);
    QCOMPARE(out.last(),
             QStringLiteral("20 servers: %1 ok, 0 failed, %2 not started").arg(ok).arg(20 - ok));
}

void CommandLineTest::heldHistoryGivenUpOnSecondCtrlC() {
    Workspace ws;
    ws.write("collections/one.txt", "web01\n");
    ws.write("scripts/true.txt", "true\n");
    const QStringList launch{"run", "--collection", "one", "--template", "true", "--no-terminal"};
    QCOMPARE(ws.run(launch).status, 0);
    // Another program holds the history for longer than corvane run waits for it.
    QProcess holder;
    // It waits for the look below that it holds the file, which may come first.
    holder.start("sqlite3", {"-cmd", ".timeout 5000", ws.path("logs/results.sqlite"),
                             "BEGIN EXCLUSIVE;", ".shell sleep 40", "COMMIT;"});
    // The probe tries to take a write lock with no waiting. A nonzero exit means the file is held,
    // so the launch below starts only once the holder has the lock.
    auto held = [&ws] {
        QProcess probe;
        probe.start("sqlite3", {"-cmd", ".timeout 0", ws.path("logs/results.sqlite"),
                                "BEGIN IMMEDIATE; ROLLBACK;"});
        return probe.waitForFinished(5000) && probe.exitCode() != 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(held(), 10000);
    QProcess process;
    ws.start(process, launch);
    // Reading from stderr, where the waiting notice appears.
    process.setReadChannel(QProcess::StandardError);
    QString err;
    // Read until the program says it is waiting up to 30 s, or 10 s pass without output. The same
    // text must tell that Ctrl-C twice gives up.
    while (!err.contains("waiting up to 30 s") && process.waitForReadyRead(10000))
        err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("Ctrl-C twice gives up"), qPrintable(err));
    QElapsedTimer taken;
    taken.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QTest::qWait(200);
    // A single SIGINT keeps the program waiting for the history. Only the second gives up, and the
    // program must exit well before its 30 s wait would end.
    QCOMPARE(process.state(), QProcess::Running);  // the first one does not give up
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(taken.elapsed() < 5000, qPrintable(QString::number(taken.elapsed())));
    err += QString::fromUtf8(process.readAllStandardError());
    // Giving up reports what was lost: the launch and the state of its one batch file were not
    // written to the history.
    QVERIFY2(err.contains("1 launch and the states of 1 batch file could not be written"),
             qPrintable(err));
    holder.kill();
    holder.waitForFinished();
}

// A SIGKILL gives the program no chance to record anything more. The history first shows the three
// runs as running when it ended, then, once the recorders have written their status files, the
// next `results` reads their real ends.
void CommandLineTest::runsOfAKilledProgramReadLater() {
    // Killed with its batch files running: they are no failures, and their true ends are
    // read from what their recorders leave, by the next reader.
    Workspace ws;
    ws.write("collections/three.txt", "s1\ns2\ns3\n");
    ws.write("scripts/nap.txt", "sleep 2\n[ %s != s2 ]\n");
    QProcess process;
    ws.start(process,
             {"run", "--collection", "three", "--template", "nap", "--spawn", "--no-terminal"});
    // Polled until the history holds the launch with all three servers running, so the kill comes
    // after the launch was recorded.
    QTRY_VERIFY_WITH_TIMEOUT(ws.run({"results"}).out.contains("3 servers: 3 running\n"), 10000);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(5000));
    QVERIFY2(
        lines(ws.run({"results"}).out).value(0).endsWith("3 servers: 3 running when Corvane ended"),
        qPrintable(ws.run({"results"}).out));
    // The recorders keep running after the program dies. Three .status files show all three batch
    // files have ended.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(ws.path("temp")).entryList({"*.status"}).size(), 3, 10000);
    const QStringList read = lines(ws.run({"results"}).out);
    QVERIFY2(read.value(0).endsWith("3 servers: 2 ok \u00b7 1 failed"),
             qPrintable(read.join('\n')));
    // s2 fails because `[ s2 != s2 ]` is false and exits 1; s1 and s3 exit 0.
    QCOMPARE(read.mid(1), (QStringList{"s1: exit 0", "s2: exit 1", "s3: exit 0"}));
}

void CommandLineTest::rolloutStopsAndRetryResumesIt() {
    // Waves of 1 then 2, no failure allowed: "bad" fails in wave 2 and the rest never start.
    Workspace ws;
    // With wave sizes 1 then 2 and no failure allowed, wave 1 is ok1 and wave 2 is bad and ok2.
    // bad's failure stops the launch after 3 of 6 servers.
    ws.write("collections/fleet.txt", "ok1\nbad\nok2\nok3\nok4\nok5\n");
    ws.write("scripts/check.txt", "[ \"%s\" != bad ]\n");
    const Workspace::Result launch =
        ws.run({"run", "--collection", "fleet", "--template", "check", "--spawn", "--no-terminal",
                "--waves", "1,2", "--stop-after-failures", "0"});
    QCOMPARE(launch.status, 1);
    QVERIFY2(ws.read("logs/log.txt").contains("Stopped after 1 failure: 3 of 6 servers started."),
             qPrintable(ws.read("logs/log.txt")));
    const Workspace::Result text = ws.run({"results"});
    QVERIFY2(text.out.contains("; stopped after 1 failure in wave 2\nok1 (wave 1): exit 0\n"),
             qPrintable(text.out));
    // The last size repeats for the waves not started: wave 3 would be ok3 and ok4, and wave 4
    // ok5.
    QVERIFY(text.out.contains("ok5 (wave 4): not started: stopped after 1 failure\n"));
    // --servers lists the servers in the chosen states, one per line in collection order, and
    // --fold joins them into one folded name.
    QCOMPARE(ws.run({"results", "--servers", "failed,not-started"}).out,
             QStringLiteral("bad\nok3\nok4\nok5\n"));
    QCOMPARE(ws.run({"results", "--servers", "not-started", "--fold"}).out,
             QStringLiteral("ok[3-5]\n"));
    // The retry runs exactly those, with the template the launch ran, though it is gone.
    ws.write("scripts/check.txt", "exit 9\n");
    // --retry runs the failed and not-started servers of the latest launch. bad fails again, so
    // the status is 1.
    const Workspace::Result retry = ws.run({"run", "--retry", "--no-terminal", "--json"});
    QCOMPARE(retry.status, 1);  // bad fails again
    QCOMPARE(ws.run({"results", "--servers", "ok"}).out, QStringLiteral("ok3\nok4\nok5\n"));
    QCOMPARE(ws.run({"results", "--servers", "failed"}).out, QStringLiteral("bad\n"));
    // A retry takes its servers from the launch, so naming a collection as well is refused with
    // status 2.
    QCOMPARE(ws.run({"run", "--retry", "--launch", "1", "--collection", "fleet"}).status, 2);
}

void CommandLineTest::goAheadOnTheTerminal_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("started");
    // `started` is how many servers must end ok: answering y at both prompts runs all three, while
    // n after the first wave leaves only one.
    QTest::newRow("y, each time") << QByteArray("y\n") << 0 << 3;
    QTest::newRow("n") << QByteArray("n\n") << 1 << 1;
}

// With three servers in waves of one, the program asks twice on its terminal before the next wave.
// The test plays the user by answering on script's pseudo-terminal.
void CommandLineTest::goAheadOnTheTerminal() {
    // Waves of one server: after each, corvane run asks on its terminal (script's pty).
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(int, started);
    Workspace ws;
    ws.write("collections/three.txt", "a\nb\nc\n");
    ws.write("scripts/fine.txt", "true %s\n");
    QProcess terminal;
    // Merged channels put the prompt and all other output into one stream read with readAll.
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    ws.start(terminal,
             {"-qec",
              ws.path("corvane") + " run --collection three --template fine --spawn "
                                   "--no-terminal --waves 1 --confirm-waves",
              "/dev/null"},
             "script");
    QByteArray seen;
    // Each time the output holds more prompts than answers given, the prompt for that wave is
    // checked and the answer typed. After an n no further prompt comes, so the loop ends.
    for (int asked = 0; asked < 2 && terminal.state() != QProcess::NotRunning;) {
        terminal.waitForReadyRead(200);
        seen += terminal.readAll();
        if (seen.count("[y/N]") > asked) {
            QVERIFY2(seen.contains("Wave " + QByteArray::number(asked + 1) +
                                   " of 3 ended: 1 ok \xc2\xb7 0 failed. Start the next 1? [y/N]"),
                     seen.constData());
            terminal.write(answer);
            ++asked;
            if (answer == "n\n")
                break;
        }
    }
    QVERIFY(terminal.waitForFinished(20000));
    QCOMPARE(terminal.exitCode(), status);
    // Each ok server is one line of `results --servers ok`, so counting newlines counts the
    // servers that ran.
    QCOMPARE(ws.run({"results", "--servers", "ok"}).out.count(u'\n'), started);
}

void CommandLineTest::hostLists_data() {
    // corvane run's arguments after the template (fine: "echo %s"), corvane.ini; the status,
    // and stdout, or stderr's first line for a refusal (`said` "err: ...").
    QTest::addColumn<QStringList>("arguments");
    // Rows run with --dry-run print the names a launch would use, one per line, without running
    // anything.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    const QStringList dry{"--dry-run"};
    // In --servers, web[01-03] expands to three names and !web02 takes one out.
    QTest::newRow("--servers") << (QStringList{"--servers", "web[01-03]!web02"} + dry)
                               << QByteArray() << 0 << "web01\nweb03\n";
    // The first line "#corvane: hosts" switches the collection to host-list reading: comment lines
    // and trailing comments go, ranges expand, and @db brings in the db collection's names.
    QTest::newRow("a collection that asks for it")
        << (QStringList{"--collection", "hosts"} + dry) << QByteArray() << 0 << "web1\nweb2\ndb1\n";
    // Without that line every line is a name as written, comments and brackets included.
    QTest::newRow("a plain collection, as ever")
        << (QStringList{"--collection", "plain"} + dry) << QByteArray() << 0
        << "# web servers\nweb[1-2]\n";
    // Read plainly, "# web servers" and "web[1-2]" hold characters the name check flags, so the
    // launch is refused.
    QTest::newRow("a plain collection launched: the name check flags it")
        << QStringList{"--collection", "plain", "--no-terminal"} << QByteArray() << 2
        << "err: corvane run: 2 server names hold characters that the shell or the command "
           "would act on:";
    // syntax=hosts in corvane.ini makes every collection read as a host list, so the plain file
    // yields web1 and web2.
    QTest::newRow("corvane.ini asks for it")
        << (QStringList{"--collection", "plain"} + dry)
        << QByteArray("[collections]\nsyntax=hosts\n") << 0 << "web1\nweb2\n";
    QTest::newRow("an error refuses, nothing written")
        << QStringList{"--servers", "web[01-03", "--spawn", "--no-terminal"} << QByteArray() << 2
        << "err: corvane run: --servers, line 1, column 10: a range needs its closing ]";
    // A name given twice is said once on stderr and run once. The launch goes on and ends with
    // status 0.
    QTest::newRow("said before the first start")
        << QStringList{"--servers", "n[1-3] n2", "--spawn", "--no-terminal"} << QByteArray() << 0
        << "err: corvane run: n2 appears twice; it runs once";
}

void CommandLineTest::hostLists() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, ini);
    QFETCH(int, status);
    QFETCH(QString, said);
    Workspace ws;
    ws.write("collections/hosts.txt", "#corvane: hosts\n# web servers\nweb[1-2] # two\n@db\n");
    ws.write("collections/db.txt", "db1\n");
    ws.write("collections/plain.txt", "# web servers\nweb[1-2]\n");
    ws.write("scripts/fine.txt", "echo %s\n");
    if (!ini.isEmpty())
        ws.write("corvane.ini", ini);
    const Workspace::Result result = ws.run(QStringList{"run", "--template", "fine"} + arguments);
    QCOMPARE(result.status, status);
    if (!said.startsWith("err: ")) {
        QCOMPARE(result.out, said);
    } else {
        QCOMPARE(lines(result.err).value(0), said.mid(5));
        // For a launch that goes on, the second stderr line gives the count and the folded names
        // before any end is printed.
        if (status == 0)  // then the count and the folded names, before any end
            QCOMPARE(lines(result.err).value(1), QStringLiteral("corvane run: 3 servers: n[1-3]"));
    }
    // A dry run or a refusal writes nothing: no run log, no batch file, no lock.
    if (arguments.contains("--dry-run") || status == 2) {
        QVERIFY(!QFile::exists(ws.path("logs/log.txt")));
        QCOMPARE(QDir(ws.path("temp")).entryList(QDir::Files), QStringList());
        QVERIFY(!QFile::exists(ws.path(".corvane.lock")) || status == 2);
    }
}

void CommandLineTest::whatABatchFileStartedEndsWithIt_data() {
    // What the batch file leaves behind notes its process in %1; "ended by" is how the run
    // ends: its time limit, Ctrl-C, or its own end, which corvane run waits out.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("endedBy");
    // The batch file starts a sleep in a new session, outside its process group, and notes the
    // sleep's process id.
    const QByteArray setsid = "setsid sleep 3102 & echo $! > '%1'\n";
    // An intermediate shell starts the session-leading sleep and exits, so the sleep's parent is
    // gone.
    const QByteArray doubleFork = "sh -c \"setsid sleep 3103 & echo \\$! > '%1'\" &\n";
    // The new-session shell ignores SIGTERM and SIGHUP, then execs the sleep, which keeps the
    // process id written to %1.
    const QByteArray deaf =
        "setsid sh -c 'trap \"\" TERM HUP; echo $$ > \"%1\"; exec sleep 3104' &\n";
    for (const char* endedBy : {"time limit", "Ctrl-C"}) {
        QTest::addRow("setsid, %s", endedBy) << setsid + "sleep 60\n" << endedBy;
        QTest::addRow("double fork, %s", endedBy) << doubleFork + "sleep 60\n" << endedBy;
        QTest::addRow("deaf to SIGTERM, %s", endedBy) << deaf + "sleep 60\n" << endedBy;
    }
    // The batch file waits until the pid file is written, then ends. The process it left sleeps 2
    // s more, and the program must wait for it and still exit 0.
    QTest::newRow("outlives its batch file") << QByteArray(
                                                    "setsid sh -c 'echo $$ > \"%1\"; sleep 2' &\n"
                                                    "until [ -s '%1' ]; do sleep 0.05; done\n")
                                             << "its end";
}

void CommandLineTest::whatABatchFileStartedEndsWithIt() {
    QFETCH(QByteArray, script);
    QFETCH(QString, endedBy);
    Workspace ws;
    ws.write("collections/one.txt", "web01\n");
    // %1 is replaced by the path of the file "left", which receives the process id of what the
    // batch file leaves behind.
    ws.write("scripts/leaves.txt", QString::fromUtf8(script).arg(ws.path("left")).toUtf8());
    QStringList launch{"run",    "--collection", "one",          "--template",
                       "leaves", "--spawn",      "--no-terminal"};
    if (endedBy == "time limit")
        launch << "--timeout"
               << "1";
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    ws.start(process, launch);
    // Waits until a process id above 1 is written, so the left process exists before the launch is
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(ws.read("left").trimmed().toInt() > 1, 10000);
    const pid_t left = ws.read("left").trimmed().toInt();
    if (endedBy == "Ctrl-C")
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    // Nothing of it outlives the program that started it.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(left, 0) != 0, 2000);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (endedBy == "its end") {
        QCOMPARE(process.exitCode(), 0);
        // The wait notice must name the left process. The \b word boundaries keep its id from
        // matching inside a longer number.
        QVERIFY2(err.contains(QRegularExpression("waiting for \\d+ process(es)? that the batch "
                                                 "files started: .*\\b" +
                                                 QString::number(left) + "\\b")),
                 qPrintable(err));
    }
}

// Provides main with a QCoreApplication and no GUI, and runs the slots of CommandLineTest. The
// .moc include compiles the meta-object code that a Q_OBJECT class declared in a .cpp needs.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
