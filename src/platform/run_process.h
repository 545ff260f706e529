#pragma once

#include <QObject>
#include <utility>

class RunMarks;

// The one owner of a started batch file's process and of everything the batch file starts:
// it is told when the process ends, ends it all when asked, and says so once each.
class RunProcess : public QObject {
    Q_OBJECT

  public:
    // The process the program started; 0 for one that has none.
    qint64 pid() const { return pid_; }
    bool hasFinished() const { return finished_; }
    // Ends the batch file with everything it started, also what left its process group:
    // SIGTERM now, SIGKILL to what is left 5 s later. `marked`: the marked processes as
    // they are now, one look shared by the runs ended together.
    virtual void end(const RunMarks& marked) = 0;
    // After end(): whether anything it started is still there.
    virtual bool ending(const RunMarks& marked) = 0;

  signals:
    // The process the program started has ended, with its wait status; once.
    void finished(int status);
    // After end(): nothing of the run is left, or the SIGKILL has gone out.
    void ended();

  protected:
    explicit RunProcess(qint64 pid) : pid_(pid) {}
    void finish(int status) {
        if (!std::exchange(finished_, true))
            emit finished(status);
    }

  private:
    qint64 pid_ = 0;
    bool finished_ = false;
};
