/*
 * Compares two programs under CPU overload and prints the outcome as tables. For each case the
 * process is narrowed to a number of CPUs, then the decoder library's command and the GStreamer
 * peer run in turns as child processes whose output goes to a temporary file. The summary line
 * found there is parsed back into figures, one row is printed per round, and medians over the
 * rounds feed the notes and the goal checks. A single table of keys and member pointers drives
 * writing, parsing and averaging, so both programs have to print the same keys. A failure travels
 * as text inside the figures, and whoever uses figures tests that text first.
 */
#include "overload_compare.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {
namespace {

// cpus is the number asked for; RunCase prints the number LimitCpus reports, which can be lower.
struct OverloadCase {
  const char* label;
  size_t channels;
  int cpus;
  bool painted;  // into 160x128 windows (bench::TileOf of more than 16)
};
// (a) and (b) as set as goals; (c) and (d) with half the CPUs, which a
// machine that holds (a) and (b) in real time cannot: an overload for sure.
// Fewest CPUs last, as each case narrows the process's CPUs.
constexpr OverloadCase kCases[] = {
    {"a", 96, 4, true},
    {"b", 80, 2, false},
    {"c", 96, 2, true},
    {"d", 80, 1, false},
};
constexpr int kRounds = 3;
// The library's p99 goal: within GStreamer's, or this when GStreamer's is lower.
constexpr double kP99FloorMs = 200;

// The figures by their keys in a summary line.
struct Field {
  // Part of the text format between the programs: a key changed here must change in
  // gst_live_peer's output too, or FiguresOf reports it as missing.
  const char* key;
  double LiveFigures::*figure;
};
// SummaryLine, FiguresOf and MedianOf all loop over this table. A figure left out of it is neither
// sent nor read and stays 0 in the medians; PrintRow names its columns by hand and needs its own
// change.
constexpr Field kFields[] = {
    {"median_ms", &LiveFigures::medianMs},
    {"p99_ms", &LiveFigures::p99Ms},
    {"max_ms", &LiveFigures::maxMs},
    {"shown_per_channel", &LiveFigures::shownPerChannel},
    {"shed_per_channel", &LiveFigures::shedPerChannel},
    {"held_per_channel", &LiveFigures::heldPerChannel},
    {"refused_per_channel", &LiveFigures::refusedPerChannel},
    {"rss_mb_per_channel", &LiveFigures::residentPerChannelMb},
    {"cpu_per_channel", &LiveFigures::cpuPerChannel},
    {"push_late_p99_ms", &LiveFigures::pushLateP99Ms},
};

// What a side's program printed for its round.
struct SideRound {
  LiveFigures figures;
  std::string pipeline;  // gst_live_peer's
  // This and stampLeadMs are optional in the summary and stay 0 when it lacks them.
  double sinkLatencyMs = 0;
  double stampLeadMs = 0;
};

// Looks in the directory of the running executable, so the working directory does not matter.
// Empty when the link cannot be read, which RunPeer treats like a program that is not there.
std::string ProgramBeside(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : (self.parent_path() / name).string();
}

// The key=value words of a summary line.
std::map<std::string, double> FieldsOf(const std::string& line) {
  std::map<std::string, double> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    // Splits at the first equals sign: "p99_ms=212.5000" gives key p99_ms and value 212.5. Words
    // without one, such as the program's name, are skipped; a value that is not a number reads as
    // 0, and a repeated key keeps its last value.
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      fields[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
    }
  }
  return fields;
}

// The figures of a summary line; failure names a missing one.
LiveFigures FiguresOf(const std::map<std::string, double>& fields) {
  LiveFigures f;
  for (const Field& field : kFields) {
    const auto found = fields.find(field.key);
    if (found == fields.end()) {
      // The figures read before the missing key stay filled in, so failure has to be tested before
      // any of them is used.
      f.failure = std::string("its summary has no ") + field.key;
      return f;
    }
    f.*field.figure = found->second;
  }
  return f;
}

// The rest of line after prefix, which must stand at the very start. The result is empty both when
// the prefix is absent and when nothing follows it.
std::string After(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

// Runs command, a round of the side whose program is name, on this
// process's CPUs, and reads what it printed.
SideRound RunSide(const std::string& name, const std::string& command) {
  SideRound round;
  // The process id and the side's name keep simultaneous benchmark runs, and the two sides, from
  // writing to one file.
  const std::string output = (std::filesystem::temp_directory_path() /
                              ("channels_bench." + std::to_string(getpid()) + "." + name + ".out"))
                                 .string();
  // The redirection is appended to the text, so command has to be one simple command for all its
  // output to be caught. Error output goes to the same file, where the last line may explain a
  // failure.
  const Finished finished = RunTimed(command + " >'" + output + "' 2>&1");
  const std::string summaryPrefix = name + " summary: ";
  const std::string failedPrefix = name + " failed: ";
  const std::string pipelinePrefix = name + " pipeline: ";
  std::string summary;
  std::string failed;
  std::string last;
  std::ifstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The first non-empty match of each kind wins, while last follows every non-empty line to the
    // end.
    summary = summary.empty() ? After(line, summaryPrefix) : summary;
    failed = failed.empty() ? After(line, failedPrefix) : failed;
    round.pipeline = round.pipeline.empty() ? After(line, pipelinePrefix) : round.pipeline;
    last = line.empty() ? last : line;
  }
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  // A summary alone is not enough: a program that printed one and then exited with a failure
  // counts as not measured. The reason is its own "failed:" text if there is one, else its last
  // line of output.
  if (!finished.succeeded || summary.empty()) {
    round.figures.failure = !failed.empty() ? failed
                            : last.empty()  ? std::string("it exited with a failure")
                                            : "it exited with a failure: " + last;
    return round;
  }
  const std::map<std::string, double> fields = FieldsOf(summary);
  round.figures = FiguresOf(fields);
  round.sinkLatencyMs = fields.count("sink_latency_ms") != 0 ? fields.at("sink_latency_ms") : 0;
  round.stampLeadMs = fields.count("stamp_lead_ms") != 0 ? fields.at("stamp_lead_ms") : 0;
  return round;
}

// count GStreamer pipelines at once in gst_live_peer.
SideRound RunPeer(const std::string& path, size_t count, size_t frames, bool painted) {
  const std::string program = ProgramBeside("gst_live_peer");
  if (program.empty() || !std::filesystem::exists(program)) {
    SideRound round;
    round.figures.failure =
        "gst_live_peer was not built (no GStreamer development files when configured)";
    return round;
  }
  return RunSide("gst_live_peer", "'" + program + "'" + (painted ? " --window" : "") +
                                      " --frames " + std::to_string(frames) + " '" + path + "' " +
                                      std::to_string(count));
}

void PrintHeader() {
  std::printf("%-16s %5s %10s %9s %9s %10s %9s %9s %12s %9s %9s %14s\n", "side", "round",
              "median ms", "p99 ms", "max ms", "shown/chan", "shed/chan", "held/chan",
              "refused/chan", "RSS/chan", "CPU/chan", "push late p99");
}

void PrintRow(const char* side, const std::string& round, const LiveFigures& f) {
  if (!f.failure.empty()) {
    std::printf("%-16s %5s not measured: %s\n", side, round.c_str(), f.failure.c_str());
  } else {
    // The units are counted in the header's widths: 6 digits plus " MB" fill 9 columns, 8 plus the
    // percent sign 9, and 11 plus " ms" 14.
    std::printf(
        "%-16s %5s %10.1f %9.1f %9.1f %10.1f %9.1f %9.1f %12.1f %6.2f MB %8.1f%% %11.1f ms\n", side,
        round.c_str(), f.medianMs, f.p99Ms, f.maxMs, f.shownPerChannel, f.shedPerChannel,
        f.heldPerChannel, f.refusedPerChannel, f.residentPerChannelMb, f.cpuPerChannel * 100,
        f.pushLateP99Ms);
  }
  // Shows the row at once even when the output is a pipe or a file, as the next round may take
  // long.
  std::fflush(stdout);
}

// Figure by figure, the median over the rounds that were measured; failure
// is the first round's that was not.
LiveFigures MedianOf(const std::vector<LiveFigures>& rounds) {
  LiveFigures median;
  for (const LiveFigures& f : rounds) {
    // One failed round voids the whole median: the function returns with all figures still 0
    // instead of averaging the remaining rounds.
    if (!f.failure.empty()) {
      median.failure = f.failure;
      return median;
    }
  }
  for (const Field& field : kFields) {
    std::vector<double> values;
    for (const LiveFigures& f : rounds) {
      values.push_back(f.*field.figure);
    }
    // Each figure gets its own median, so the values may stem from different rounds and shown,
    // shed and held need not add up to the frames pushed.
    median.*field.figure = Percentile(values, 50);
  }
  return median;
}

void PrintGoals(const LiveFigures& library, const LiveFigures& gstreamer) {
  if (!library.failure.empty() || !gstreamer.failure.empty()) {
    std::printf("goals not checked: %s not measured\n",
                !gstreamer.failure.empty() && !library.failure.empty() ? "neither side"
                : library.failure.empty()                              ? "GStreamer"
                                                                       : "the decoder library");
    return;
  }
  // With GStreamer at 150 ms the goal is 200 ms; with GStreamer at 320 ms it is 320 ms.
  const double p99Goal = std::max(kP99FloorMs, gstreamer.p99Ms);
  std::printf(
      "goal, p99 latency: decoder library %.1f ms <= max(%.0f ms, GStreamer's %.1f ms) = %.1f ms: "
      "%s\n",
      library.p99Ms, kP99FloorMs, gstreamer.p99Ms, p99Goal,
      library.p99Ms <= p99Goal ? "met" : "NOT met");
  std::printf("goal, memory per channel: decoder library %.2f MB <= GStreamer's %.2f MB: %s\n",
              library.residentPerChannelMb, gstreamer.residentPerChannelMb,
              library.residentPerChannelMb <= gstreamer.residentPerChannelMb ? "met" : "NOT met");
}

// GStreamer's pipeline and timing, and how much of the CPUs each side took.
void PrintNotes(const OverloadCase& c, int cpus, const SideRound& peer, const LiveFigures& library,
                const LiveFigures& gstreamer) {
  if (!peer.pipeline.empty()) {
    std::printf("GStreamer, each pipeline: %s\n", peer.pipeline.c_str());
    std::printf(
        "GStreamer's sinks render a frame at its time stamp plus the pipeline's latency of %.0f "
        "ms; tsdemux stamps a frame %.0f ms after its push (the stream's PTS less its PCR)\n",
        peer.sinkLatencyMs, peer.stampLeadMs);
  }
  // Whether the case overloaded the CPUs: each side's CPU time over the
  // feed's span, shifted by its median latency.
  const auto taken = [&](const LiveFigures& f) {
    // The dash remains for a side that was not measured.
    char text[32] = "-";
    if (f.failure.empty()) {
      // cpuPerChannel is a share of one CPU, so 0.04 over 96 channels is 3.84 CPUs taken.
      std::snprintf(text, sizeof text, "%.2f", f.cpuPerChannel * static_cast<double>(c.channels));
    }
    return std::string(text);
  };
  std::printf(
      "CPUs taken (median): decoder library %s, GStreamer %s, of the %d given (the X server's "
      "not counted)\n",
      taken(library).c_str(), taken(gstreamer).c_str(), cpus);
}

void RunCase(const OverloadCase& c, const std::string& path, size_t frames,
             const SideCommand& libraryCommand) {
  // The limit stays in force after the case ends, so a later case cannot get more CPUs than this
  // one left.
  const int cpus = LimitCpus(c.cpus);
  std::printf(
      "\noverload (%s): %zu channels, %s, on %d CPU%s%s, %zu frames each, %d rounds in turns\n",
      c.label, c.channels, c.painted ? "painted into 160x128 windows" : "headless", cpus,
      cpus == 1 ? "" : "s", cpus < c.cpus ? " (no more to be had)" : "", frames, kRounds);
  PrintHeader();
  std::vector<LiveFigures> library;
  std::vector<LiveFigures> gstreamer;
  // Keeps the first round's pipeline text and timing for PrintNotes, since the medians carry only
  // LiveFigures.
  SideRound first;
  // Taking turns spreads a slow change in the machine's load over both sides instead of charging
  // it to one.
  for (int round = 1; round <= kRounds; ++round) {
    library.push_back(RunSide("channels_bench", libraryCommand(c.channels, c.painted)).figures);
    PrintRow("decoder library", std::to_string(round), library.back());
    // A GStreamer that failed once is not run again.
    SideRound peer;
    // Copies the previous round's failure forward, so after a failure in round 1 the rows of
    // rounds 2 and 3 repeat its reason without starting the program. The library's side has no
    // such rule and runs in every round.
    peer.figures.failure = gstreamer.empty() ? std::string() : gstreamer.back().failure;
    if (peer.figures.failure.empty()) {
      peer = RunPeer(path, c.channels, frames, c.painted);
    }
    first = round == 1 ? peer : first;
    gstreamer.push_back(peer.figures);
    PrintRow("GStreamer", std::to_string(round), gstreamer.back());
  }
  const LiveFigures libraryMedian = MedianOf(library);
  const LiveFigures gstreamerMedian = MedianOf(gstreamer);
  PrintRow("decoder library", "med.", libraryMedian);
  PrintRow("GStreamer", "med.", gstreamerMedian);
  PrintNotes(c, cpus, first, libraryMedian, gstreamerMedian);
  PrintGoals(libraryMedian, gstreamerMedian);
}

}  // namespace

// Writes the figures only, not failure, so a side that was not measured has to print its "failed:"
// line instead.
std::string SummaryLine(const std::string& name, const LiveFigures& figures) {
  std::string line = name + " summary:";
  for (const Field& field : kFields) {
    char value[32];
    std::snprintf(value, sizeof value, "%.4f", figures.*field.figure);
    // The space before the first key also completes the "summary: " prefix that RunSide looks for,
    // as in "channels_bench summary: median_ms=41.2500".
    line += std::string(" ") + field.key + "=" + value;
  }
  return line;
}

void RunOverload(const std::string& path, size_t frames, const SideCommand& libraryCommand) {
  std::printf(
      "\nOverload: each side's round is a fresh process on the case's CPUs, fed alike "
      "(bench/live_feed.h). Latency: from the return of a frame's push to its display callback "
      "(decoder library) or its sink's render after the clock wait (GStreamer), both before "
      "the paint; steady = after the first second. held = frames after the last one shown, "
      "1 s beyond the median latency after the feed; shed = pushed - shown - held. RSS/chan: "
      "growth from before the channels are made until then, over the channels.\n");
  // The order of kCases matters here, because the CPUs given up in one case are not regained in
  // the next.
  for (const OverloadCase& c : kCases) {
    RunCase(c, path, frames, libraryCommand);
  }
}

}  // namespace bench
