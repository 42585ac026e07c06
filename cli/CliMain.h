#pragma once

#include <string>
#include <vector>

namespace flickerloom::cli {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // movie, destination or write failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;  // Ctrl-C: 128 + SIGINT (128 + SIGTERM for a kill)

// Runs one command line (without the program name). Errors go to stderr as one
// line each, results and help to stdout.
int RunCli(const std::vector<std::string>& args);

}  // namespace flickerloom::cli
