#include "batch_engine/launcher.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "batch_engine/launch_job.h"
#include "common/app_info.h"
#include "common/errors.h"
#include "common/line_end.h"
#include "common/text_file.h"
#include "model/server_lines.h"

Launcher::Launcher(const Workspace& workspace, Platform& platform)
    : workspace_(workspace),
      platform_(platform),
      tracker_(workspace.tempFolder(), workspace.historyFile()) {
    tracker_.report = [this](const QString& message) {
        platform_.openMessage(kApplicationTitle, message);
    };
    // A busy history must not hold up a launch with a box to answer.
    tracker_.notice = [this](const QString& message) {
        if (notice)
            notice(message);
        else if (launching())
            job_->progress().appendLogText(message + kLineEnd);
        else
            platform_.openMessage(kApplicationTitle, message);
    };
    // A slot the launch waits for may have come free.
    QObject::connect(&tracker_, &RunTracker::runChanged, &tracker_, [this](qsizetype index) {
        if (launching())
            job_->wake(index);
    });
}

Launcher::~Launcher() = default;

void Launcher::start(LaunchRequest request, LaunchProgress& progress) {
    if (launching())
        throw LaunchRefused(QStringLiteral("A launch is under way."));
    job_ = std::make_unique<LaunchJob>(workspace_, platform_, tracker_, ServerNumber,
                                       std::move(request), progress);
    job_->begin();
}

bool Launcher::launching() const {
    return job_ && job_->running();
}

void Launcher::stop() {
    if (launching())
        job_->stop();
}

void Launcher::goAhead(bool go) {
    if (launching())
        job_->goAhead(go);
}

void Launcher::CleanupTemp() {
    tracker_.beforeCleanUp();
    removeFilesIn(workspace_.tempFolder());
}

void Launcher::emptyTempAtExit() {
    // What a busy history still keeps, with a bounded wait: the window is gone already.
    tracker_.settleEarlierRuns();
    tracker_.finishHistory(kExitHistoryWaitMs);
    removeFilesIn(workspace_.tempFolder());
}
