// The lines the decoder and render libraries log (where they say why they
// cannot paint, and the FFmpeg messages of the decoder's contexts), as their
// log sink or the plugin's debug sink gets them, and any other lines a test
// adds. Shared by the whole test program: Clear() before each test. And
// what a scope writes to stderr.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoggedLines {
 public:
  // A sink of the decoder or render library (QS71_Linux_SetLogSink): the
  // line labelled with its level's number.
  static void FromLibrary(int level, const char* line, void* /*context*/) {
    Add("[" + std::to_string(level) + "] " + line);
  }
  static void Add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
  }
  static void Clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  // The lines that contain text.
  static std::vector<std::string> About(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

 private:
  static inline std::mutex mutex;
  static inline std::vector<std::string> lines;
};

// Takes what is written to file descriptor 2 from construction to Stop():
// FFmpeg's default callback, and anything else of the process. Start no
// child process meanwhile (it would keep the pipe open).
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
      return;
    }
    saved_ = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    reader_ = std::thread([this, from = ends[0]] {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = read(from, buffer, sizeof buffer)) > 0) {
        taken_.append(buffer, static_cast<size_t>(got));
      }
      close(from);
    });
  }
  ~StderrCapture() { Stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Gives fd 2 back and returns what was written to it.
  const std::string& Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);  // the pipe's last writing end closes
      close(saved_);
      saved_ = -1;
      reader_.join();
    }
    return taken_;
  }

 private:
  int saved_ = -1;
  std::string taken_;  // the reader's until it is joined
  std::thread reader_;
};
