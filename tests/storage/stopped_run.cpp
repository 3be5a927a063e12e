/*
 * Runs ktr in a child process with a library preloaded that can stop it before a chosen call, its
 * two output streams going to pipes. RunUntil starts it and waits for that stop or the end; then
 * either Collect kills it where it stands or Finish resumes it. Both leave the descriptors at -1,
 * so a TStopped serves one of the two, once.
 */
#include "stopped_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "fault_conditions.h"
#include "ktr_under_test.h"

namespace {

std::string Drain(int& fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  fd = -1;
  return text;
}

}  // namespace

TStopped RunUntil(const std::vector<std::string>& args, int cut, const std::string& log) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Drain reads until the pipe's last write end is closed, so no spare copy may stay open here.
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    ::setenv("LD_PRELOAD", KTR_CUT_POINT, 1);
    ::setenv("KTR_CUT_BEFORE", std::to_string(cut).c_str(), 1);
    if (!log.empty()) ::setenv("KTR_CUT_LOG", log.c_str(), 1);
    std::vector<std::string> argv = {KtrUnderTest()};
    argv.insert(argv.end(), args.begin(), args.end());
    faults::ExecProgram(argv);
  }
  ::close(out[1]);
  ::close(err[1]);
  TStopped stopped{.pid = child, .out = out[0], .err = err[0]};
  int status = 0;
  // WUNTRACED makes the wait return for a stopped child too, not just for an ended one.
  if (::waitpid(child, &status, WUNTRACED) != child) throw std::runtime_error("waitpid");
  stopped.ended = !WIFSTOPPED(status);
  stopped.status = status;
  return stopped;
}

std::string Collect(TStopped& run) {
  if (!run.ended) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, &run.status, 0);
    run.ended = true;
  }
  ::close(run.err);
  run.err = -1;
  return Drain(run.out);
}

TFinished Finish(TStopped& run) {
  if (!run.ended) {
    ::kill(run.pid, SIGCONT);
    // Stops again before its next watched call: only the cut-th one stops it.
    ::waitpid(run.pid, &run.status, 0);
    run.ended = true;
  }
  TFinished finished{.status = run.status, .out = Drain(run.out), .err = Drain(run.err)};
  return finished;
}
