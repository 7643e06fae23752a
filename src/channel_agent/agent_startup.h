// The start of the agent program: its options, the single instance per user and program file
// name, the work folder and its log, the desktop, then the channel loop.
#pragma once

/// The whole program: returns -1 when another instance runs, 64 for a usage error (an unknown
/// option, a work name that begins with '-'), 0 after printing the usage for -h or --help or
/// after a log-off ended the agent, 1 when its desktop cannot start; otherwise it serves the
/// channel until the process is ended.
int RunKestrixAgent(int argc, char** argv);
