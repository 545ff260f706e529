#pragma once

#include <QList>
#include <QString>

#include "platform/platform.h"
#include "platform/run_process.h"

class QSocketNotifier;

// A batch file's process as BatchStarter starts it: the recorder (or the terminal that runs
// it) in a session of its own, and the batch file marked with its run (RunMarks). Its end is
// learnt from a pidfd (a look every second where there is none) and it is collected then.
class BatchProcess : public RunProcess {
  public:
    BatchProcess(qint64 pid, const BatchStart& start);
    ~BatchProcess() override;

    void end(const RunMarks& marked) override;
    bool ending(const RunMarks& marked) override;

    static constexpr int kKillAfterMs = 5000;

  private:
    void collect();
    // The process groups of the run: the started process's and the recorder's shell's.
    QList<int> groups() const;

    QString mark_;
    QString pidPath_;  // where the recorder notes its shell's process
    int pidfd_ = -1;
    QSocketNotifier* exit_ = nullptr;
    bool ending_ = false;
    QList<int> endedGroups_;
};
