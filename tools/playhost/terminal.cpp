/*
 * Reads single keys from standard input and keeps one progress line on standard error.
 * EnterRawMode saves the terminal's settings before changing them, ReadKeys yields nothing until
 * that has succeeded, and the destructor puts the settings back. Progress and EndProgress share a
 * flag telling whether a line is still open.
 */
#include "terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace playhost {

Terminal::~Terminal() {
  EndProgress();
  if (raw_) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
}

bool Terminal::InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool Terminal::ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool Terminal::EnterRawMode() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
    return false;
  }
  termios raw = saved_;
  // ISIG stays as it was, so Ctrl-C still raises its signal where it did before.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;  // reads return at once
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    return false;
  }
  raw_ = true;
  return true;
}

std::vector<int> Terminal::ReadKeys() {
  std::vector<int> keys;
  if (!raw_) {
    return keys;
  }
  unsigned char bytes[64];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  // A count of 0 (nothing typed) or -1 (failure) skips the loop.
  for (ssize_t i = 0; i < count; ++i) {
    // Arrows come as ESC [ A..D.
    if (bytes[i] == 0x1b && i + 2 < count && bytes[i + 1] == '[') {
      const unsigned char final = bytes[i + 2];
      int arrow = 0;
      switch (final) {
        case 'A':
          arrow = kKeyUp;
          break;
        case 'B':
          arrow = kKeyDown;
          break;
        case 'C':
          arrow = kKeyRight;
          break;
        case 'D':
          arrow = kKeyLeft;
          break;
        default:
          break;
      }
      if (arrow != 0) {
        keys.push_back(arrow);
        i += 2;
        continue;
      }
    }
    // Unrecognised sequences come through byte by byte: ESC [ H gives kKeyEscape, '[' and 'H'.
    keys.push_back(bytes[i] == 0x1b ? static_cast<int>(kKeyEscape) : bytes[i]);
  }
  return keys;
}

void Terminal::Progress(const std::string& line) {
  if (!ErrorIsTerminal()) {
    return;
  }
  // ESC [K erases what a longer previous line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  progressShown_ = true;
}

void Terminal::EndProgress() {
  if (progressShown_) {
    std::fputc('\n', stderr);
    progressShown_ = false;
  }
}

std::string Bar(double fraction, int width) {
  // The clamp keeps both lengths within width: 0.26 of 10 gives 3 '#' and 7 '.'.
  const auto filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]";
}

}  // namespace playhost
