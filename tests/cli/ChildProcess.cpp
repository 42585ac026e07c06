/*
 * Starts programs with fork and exec, gathers their output in memory and turns the wait status
 * into a ChildResult. Child keeps stdout and stderr apart on two pipes: the constructor opens
 * them, Wait drains and closes them and then reaps the process, and the destructor kills a child
 * nobody waited for. Run is that sequence in one call, while RunOnTerminal uses a pseudo-terminal,
 * so both streams arrive mixed in `out`.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clitest {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once envStore is complete, because growing it could move the strings.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execve while the original
    // pipe ends close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A test runner may ignore SIGINT; the child must start with defaults.
    signal(SIGINT, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; a failed exec shows
    // up as exit code 127.
    _exit(127);
  }
  // While the parent held a write end, Wait would never see end of file.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) { kill(pid_, sig); }

bool Child::Catches(int sig) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n-1 of the hex mask: for SIGINT (2), a mask of 4002 shifted right by 1 is
      // 2001, whose low bit is set.
      return (mask >> (sig - 1)) & 1;
    }
  }
  return false;
}

ChildResult Child::Wait() {
  ChildResult r;
  // Both pipes are polled together, since a child blocked on a full stderr would never finish its
  // stdout.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream drops out while the other
        // continues.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ChildResult Run(const std::string& program, const std::vector<std::string>& args) {
  Child c(program, args);
  return c.Wait();
}

}  // namespace clitest

#include <pty.h>

namespace clitest {

ChildResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ChildResult r;
  char buf[4096];
  // Reading comes before waitpid, as a child blocked on a full terminal buffer could not exit.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace clitest
