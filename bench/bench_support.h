// What the bench programs share: test media made by the ffmpeg CLI into a
// cache folder, running commands, percentiles, and the process's CPU time
// and resident memory.
#pragma once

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

// Limits the process (and the programs it starts) to the first count CPUs it
// may run on; 0 keeps all. Returns the number of CPUs it runs on afterwards.
int LimitCpus(int count);

}  // namespace bench
