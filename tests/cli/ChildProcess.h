#pragma once

// Runs a program as a child process and collects what it wrote and how it
// ended, so tests can check exit statuses and messages of the real binary.

#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct ChildResult {
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;     // the signal that ended it, else 0
  std::string out, err;
};

class Child {
 public:
  // Starts `program` with `args`; stdin is /dev/null. `env` entries
  // ("NAME=value") are added to the environment.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {});
  ~Child();

  pid_t Pid() const { return pid_; }
  // Sends a signal to the child.
  void Signal(int sig);
  // True once the child has a handler installed for `sig` (from
  // /proc/PID/status), so a signal sent now reaches the program's handler.
  bool Catches(int sig) const;
  // Reads stdout and stderr to their end and waits for the child.
  ChildResult Wait();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool waited_ = false;
};

// Runs to the end.
ChildResult Run(const std::string& program, const std::vector<std::string>& args);

}  // namespace clitest

namespace clitest {
// Runs to the end with stdin, stdout and stderr on a pseudo-terminal; returns
// everything the terminal received.
ChildResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args);
}  // namespace clitest
