#pragma once

#include "platform/run_process.h"

// A batch file's process that finishes when the test says so; ended, it finishes at once.
class FakeProcess : public RunProcess {
  public:
    FakeProcess() : RunProcess(0) {}
    void finishWith(int status) { finish(status); }
    void end(const RunMarks&) override {
        endAsked = true;
        finish(15);
        emit ended();
    }
    bool ending(const RunMarks&) override { return false; }

    bool endAsked = false;
};
