// Where start-up time goes: named marks from the entry point to the first
// presented frame, printed as a table on standard error when QM_LAUNCHER_TRACE is
// set (bench/launcher.sh reads it). Main thread only; costs nothing when unset.
#pragma once

#include <string>

// True when QM_LAUNCHER_TRACE is set; read once.
bool startupTraceWanted();
// Marks the end of a start-up step (nothing once the trace has been printed).
void traceStartup(const std::string& step);
// Prints every mark with its time since the first and its own share, once.
void printStartupTrace();
