/*
 * Runs shell commands for the benches and reads the figures they report from the kernel: CPU time,
 * resident memory, load and CPU affinity. A command either runs to its end inside one call, or is
 * split into Start and Wait so that several can run at once, with Wait collecting exit status,
 * wall time and CPU time. Nothing is kept here between calls: a started program is known only by
 * the Child its caller holds.
 */
#include "bench_support.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

// A command that could not be started and one that printed nothing both give an empty string; the
// exit status is not passed on.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the bench's own commands
  if (pipe == nullptr) {
    return text;
  }
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, read);
  }
  // Waits for the shell to end, which adds its CPU time to RUSAGE_CHILDREN, so ChildCpuSeconds
  // read before and after Output differ by the command's cost.
  pclose(pipe);
  return text;
}

bool EnsureMedia(const std::string& path, const std::string& ffmpegArguments) {
  if (std::filesystem::exists(path)) {
    return true;
  }
  const std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path());
  }
  // Made under a temporary name, so that an interrupted run leaves no half file.
  const std::string partial = path + ".part" + target.extension().string();
  // The rename runs only when ffmpeg exits with 0, and -y lets it overwrite a partial file left by
  // an earlier run.
  const std::string command = "ffmpeg -v error -y " + ffmpegArguments + " '" + partial +
                              "' && mv '" + partial + "' '" + path + "'";
  std::printf("making %s: %s\n", path.c_str(), command.c_str());
  std::fflush(stdout);
  // Made before the bench starts any thread of its own.
  const int status = std::system(command.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
  return status == 0 && std::filesystem::exists(path);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  // Ranks count from 1: for 3 values and p = 50, ceil(1.5) = 2 picks sorted index 1, the median. p
  // = 0 gives rank 0, which the clamp raises to 1, the smallest value.
  const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

namespace {
double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double UsedSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}
}  // namespace

double CpuSeconds() { return UsedSeconds(RUSAGE_SELF); }
double ChildCpuSeconds() { return UsedSeconds(RUSAGE_CHILDREN); }

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  // Both fields count pages, hence the multiplication by the page size.
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

Child Start(const std::string& command) {
  Child child;
  child.started = std::chrono::steady_clock::now();
  // posix_spawn takes pointers to non-const char, so the arguments are held in writable local
  // strings that outlive the call.
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string script = command;
  char* arguments[] = {shell.data(), option.data(), script.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, arguments, environ) == 0) {
    child.pid = pid;
  }
  return child;
}

// To be called once per child: wait4 reaps it, and a later call would find no such child and
// report no success.
Finished Wait(const Child& child) {
  Finished finished;
  if (child.pid < 0) {
    return finished;
  }
  int status = 0;
  rusage usage{};
  pid_t waited = -1;
  do {
    waited = wait4(child.pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  finished.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count();
  if (waited != child.pid) {
    return finished;
  }
  // The rusage of a child counts the programs it waited for (the shell's).
  finished.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // The exit status means something only after a normal exit, so a program ended by a signal
  // counts as failed.
  finished.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return finished;
}

Finished RunTimed(const std::string& command) { return Wait(Start(command)); }

bool HaveCommand(const std::string& program) {
  return RunTimed("command -v '" + program + "' >/dev/null 2>&1").succeeded;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long CountLines(const std::string& path, const std::string& marker) {
  std::ifstream log(path);
  long count = 0;
  for (std::string line; std::getline(log, line);) {
    // A line counts once however often it holds marker; a file that cannot be opened gives 0.
    count += line.find(marker) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Pid 0 means the calling thread; threads and programs it creates later inherit the mask, so this
// belongs before other threads start.
int LimitCpus(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (count > 0 && count < CPU_COUNT(&allowed)) {
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    // Takes the lowest allowed CPUs: with 2, 3, 6 and 7 allowed, a count of 2 keeps 2 and 3.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof chosen, &chosen);
    allowed = chosen;
  }
  return CPU_COUNT(&allowed);
}

}  // namespace bench
