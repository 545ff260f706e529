#pragma once

#include "command_line/run_options.h"
#include "platform/platform.h"

// Runs the launch `options` ask for in `workspace`, waits for every batch file it started
// (and what they started), prints a line as each ends and the summary, and returns the
// exit status. Throws UsageError, the launch's refusals, and a failure before anything
// started.
int runLaunch(const Options& options, const LaunchOptions& launch, const Workspace& workspace,
              Platform& platform);
