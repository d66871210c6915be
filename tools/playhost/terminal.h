// The terminal: keys read without waiting for a line, and one progress line
// rewritten in place.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace playhost {

// Keys that are not characters.
enum Key : int {
  kKeyLeft = 0x101,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyEscape,
};

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static bool InputIsTerminal();
  // Whether standard error, where the progress line goes, is a terminal.
  static bool ErrorIsTerminal();

  // Raw keys on standard input until destruction.
  bool EnterRawMode();
  // The keys typed since the last call.
  std::vector<int> ReadKeys();

  // Rewrites the progress line on standard error, only when that is a
  // terminal: redirected output stays as it was.
  void Progress(const std::string& line);
  // Ends the progress line so that other output starts on a new one.
  void EndProgress();

 private:
  bool raw_ = false;
  termios saved_{};
  bool progressShown_ = false;
};

// A bar of width characters, filled by fraction (0 to 1).
std::string Bar(double fraction, int width);

}  // namespace playhost
