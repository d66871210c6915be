// What the bench programs share: test media made by the ffmpeg CLI into a
// cache folder, running commands (and timing the peer programs), percentiles,
// the process's CPU time and resident memory, and the machine's load.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Runs command through the shell and returns what it printed on stdout.
std::string Output(const std::string& command);

// The file at path, made first by running the ffmpeg arguments (written as
// after "ffmpeg -y") with path as the output when it is not there yet.
// False when it could not be made.
bool EnsureMedia(const std::string& path, const std::string& ffmpegArguments);

// The p-th percentile (0..100) of values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

// User plus system CPU seconds of the whole process so far.
double CpuSeconds();
// The same of the programs it started and waited for.
double ChildCpuSeconds();
// Resident memory of the process in bytes.
int64_t ResidentBytes();

// A program started through the shell; it runs on the CPUs of the process.
struct Child {
  int pid = -1;  // -1: it could not be started
  std::chrono::steady_clock::time_point started;
};
struct Finished {
  bool succeeded = false;  // started, and exited with status 0
  double wallSeconds = 0;  // from its start to its end
  double cpuSeconds = 0;   // user plus system, with the programs it waited for
};
Child Start(const std::string& command);
Finished Wait(const Child& child);
Finished RunTimed(const std::string& command);

// True when the shell finds the program.
bool HaveCommand(const std::string& program);

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string LoadAverage();

// The lines of the file at path that hold marker (a peer's log of what it
// showed).
long CountLines(const std::string& path, const std::string& marker);

// Limits the process (and the programs it starts) to the first count CPUs it
// may run on; 0 keeps all. Returns the number of CPUs it runs on afterwards.
int LimitCpus(int count);

}  // namespace bench
