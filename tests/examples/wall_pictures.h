// Clips of flat coloured boxes made by the ffmpeg CLI, ffmpeg's own decode of
// one of their frames at a window's size, and the comparison of that decode
// with what a window shows on the X server.
//
// Each clip is a 4 x 3 grid of boxes in colours of its own (so that a cell
// showing another channel fails) over a row of ten slots, one of which is
// white: slot n % 10 in frame n (so that a cell showing another frame fails).
//
// Xlib's macros (None, Bool, Status) clash with GoogleTest's and Qt's names:
// include this after them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "media_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Not used here, and names of the wall's own.
#undef Status
#undef Bool

namespace wall_pictures {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRate = 25;
constexpr int kFrames = 150;
constexpr int kColumns = 4;
constexpr int kRows = 3;
constexpr int kBoxesHeight = 200;  // the marker row below
constexpr int kSlots = 10;
// Twelve colours far apart; clip c takes them from place 5 * c on.
constexpr std::array<uint32_t, 12> kPalette = {0xD02020, 0x20B040, 0x2040D0, 0xE0C020,
                                               0x20C0C0, 0xC030C0, 0xF08020, 0x8040C0,
                                               0x80C020, 0x2080F0, 0xA06040, 0x40A080};

inline uint32_t BoxColour(int clip, int box) {
  return kPalette[static_cast<size_t>(box + 5 * clip) % kPalette.size()];
}

inline std::string Hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", colour);
  return text;
}

// The lavfi graph of clip number `clip`.
inline std::string Graph(int clip) {
  std::string graph = "color=c=black:s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                      ":r=" + std::to_string(kRate);
  for (int box = 0; box < kColumns * kRows; ++box) {
    const int column = box % kColumns;
    const int row = box / kColumns;
    const int left = column * kWidth / kColumns;
    const int top = row * kBoxesHeight / kRows;
    graph += ",drawbox=x=" + std::to_string(left) + ":y=" + std::to_string(top) +
             ":w=" + std::to_string((column + 1) * kWidth / kColumns - left) +
             ":h=" + std::to_string((row + 1) * kBoxesHeight / kRows - top) +
             ":color=" + Hex(BoxColour(clip, box)) + ":t=fill";
  }
  const int slot = kWidth / kSlots;
  for (int i = 0; i < kSlots; ++i) {
    graph += ",drawbox=x=" + std::to_string(i * slot) + ":y=" + std::to_string(kBoxesHeight) +
             ":w=" + std::to_string(slot) + ":h=" + std::to_string(kHeight - kBoxesHeight) +
             ":color=white:t=fill:enable='eq(mod(n\\," + std::to_string(kSlots) + ")\\," +
             std::to_string(i) + ")'";
  }
  return graph;
}

enum class Container { kMp4, kTs };

// Clip `clip` as H.264 in MP4 (a file) or in a transport stream (pushed).
inline const std::string& Clip(int clip, Container container) {
  static std::map<std::pair<int, Container>, std::string> made;
  const auto key = std::make_pair(clip, container);
  const auto found = made.find(key);
  if (found != made.end()) {
    return found->second;
  }
  const bool ts = container == Container::kTs;
  const std::string path =
      (media::Folder() / ("pattern" + std::to_string(clip) + (ts ? ".ts" : ".mp4"))).string();
  media::Run("ffmpeg -v error -y -f lavfi -i \"" + Graph(clip) + "\" -frames:v " +
             std::to_string(kFrames) + " -c:v libx264 -g 25 -bf 2 -crf 12 -pix_fmt yuv420p " +
             (ts ? "-f mpegts " : "") + "'" + path + "' 2>&1");
  return made.emplace(key, path).first->second;
}

// A part of the picture in picture pixels, as the plugin shows it for an
// absolute display region: its corner on even pixels.
struct Crop {
  int x = 0;
  int y = 0;
  int width = kWidth;
  int height = kHeight;
};

inline Crop CropOf(float left, float top, float width, float height) {
  const auto pixels = [](int size, float fraction) {
    return static_cast<int>(std::lround(static_cast<double>(static_cast<float>(size) * fraction)));
  };
  return Crop{pixels(kWidth, left) & ~1, pixels(kHeight, top) & ~1, pixels(kWidth, width),
              pixels(kHeight, height)};
}

// An RGB picture, 3 bytes a pixel.
struct Rgb24 {
  int width = 0;
  int height = 0;
  std::string bytes;
  std::array<int, 3> At(int x, int y) const {
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {static_cast<uint8_t>(bytes[at]), static_cast<uint8_t>(bytes[at + 1]),
            static_cast<uint8_t>(bytes[at + 2])};
  }
};

// ffmpeg's decode of frame `frame` of the file, cropped, scaled to W x H.
inline const Rgb24& Reference(const std::string& path, int64_t frame, const Crop& crop, int width,
                              int height) {
  static std::map<std::tuple<std::string, int64_t, int, int, int, int, int, int>, Rgb24> made;
  const auto key =
      std::make_tuple(path, frame, crop.x, crop.y, crop.width, crop.height, width, height);
  const auto found = made.find(key);
  if (found != made.end()) {
    return found->second;
  }
  Rgb24 picture{width, height, {}};
  picture.bytes =
      media::Run("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                 "),crop=" + std::to_string(crop.width) + ":" + std::to_string(crop.height) + ":" +
                 std::to_string(crop.x) + ":" + std::to_string(crop.y) +
                 ",scale=" + std::to_string(width) + ":" + std::to_string(height) +
                 ":flags=bilinear' -frames:v 1 -f rawvideo -pix_fmt rgb24 - "
                 "2>/dev/null");
  return made.emplace(key, picture).first->second;
}

// What a window shows, read from the X server at its whole size in device
// pixels; empty when it cannot be read (not viewable, off the screen).
inline Rgb24 Grab(Display* display, Window window) {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  Rgb24 picture;
  if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0) {
    return picture;
  }
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    return picture;
  }
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.bytes.resize(static_cast<size_t>(width) * height * 3);
  size_t at = 0;
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
      picture.bytes[at++] = static_cast<char>((pixel & image->red_mask) >> 16);
      picture.bytes[at++] = static_cast<char>((pixel & image->green_mask) >> 8);
      picture.bytes[at++] = static_cast<char>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return picture;
}

// The comparison: on a 16 x 12 grid of points over the whole window, those
// where ffmpeg's picture is flat (away from the boxes' edges, where two
// scalers may differ by a pixel) must show the same colour, each channel
// averaged over the neighbourhood, within kTolerance.
constexpr int kGridX = 16;
constexpr int kGridY = 12;
constexpr int kTolerance = 20;
constexpr int kFlat = 8;

struct Comparison {
  int compared = 0;
  int differing = 0;
  std::string firstDifference;
  std::string Describe() const {
    return std::to_string(differing) + " of " + std::to_string(compared) +
           " points differ; first " + firstDifference;
  }
};

inline Comparison Compare(const Rgb24& seen, const Rgb24& wanted) {
  Comparison result;
  if (seen.width != wanted.width || seen.height != wanted.height || wanted.bytes.empty() ||
      wanted.bytes.size() != seen.bytes.size()) {
    result.differing = 1;
    result.firstDifference = "size " + std::to_string(seen.width) + "x" +
                             std::to_string(seen.height) + ", wanted " +
                             std::to_string(wanted.width) + "x" + std::to_string(wanted.height);
    return result;
  }
  const int radius = std::max(2, std::min(wanted.width, wanted.height) / 60);
  for (int gy = 0; gy < kGridY; ++gy) {
    for (int gx = 0; gx < kGridX; ++gx) {
      const int cx = (2 * gx + 1) * wanted.width / (2 * kGridX);
      const int cy = (2 * gy + 1) * wanted.height / (2 * kGridY);
      std::array<int, 3> low{255, 255, 255};
      std::array<int, 3> high{0, 0, 0};
      std::array<long, 3> sumWanted{0, 0, 0};
      std::array<long, 3> sumSeen{0, 0, 0};
      for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
          const auto w = wanted.At(x, y);
          const auto s = seen.At(x, y);
          for (size_t c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], w[c]);
            high[c] = std::max(high[c], w[c]);
            sumWanted[c] += w[c];
            sumSeen[c] += s[c];
          }
        }
      }
      bool flat = true;
      for (size_t c = 0; c < 3; ++c) {
        flat = flat && high[c] - low[c] <= kFlat;
      }
      if (!flat) {
        continue;
      }
      ++result.compared;
      const long area = (2L * radius + 1) * (2L * radius + 1);
      bool same = true;
      for (size_t c = 0; c < 3; ++c) {
        same = same && std::abs(sumWanted[c] - sumSeen[c]) <= kTolerance * area;
      }
      if (!same && result.differing++ == 0) {
        std::ostringstream out;
        out << "at (" << cx << ", " << cy << "): seen rgb(" << sumSeen[0] / area << ", "
            << sumSeen[1] / area << ", " << sumSeen[2] / area << "), ffmpeg rgb("
            << sumWanted[0] / area << ", " << sumWanted[1] / area << ", " << sumWanted[2] / area
            << ")";
        result.firstDifference = out.str();
      }
    }
  }
  return result;
}

}  // namespace wall_pictures
