// Small clips made by the ffmpeg CLI once per test program, with what
// ffprobe and ffmpeg's framemd5 say about them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace media {

inline std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the test's own commands
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, read);
  }
  pclose(pipe);
  return output;
}

struct Clip {
  std::string path;
  int64_t frames = 0;             // ffprobe's count
  double seconds = 0;             // ffprobe's duration
  std::vector<std::string> md5s;  // ffmpeg's framemd5, one per frame
};

// Removes the folder when the test program that made it ends (not when a
// forked child of it does).
struct FolderRemoval {
  std::filesystem::path path;
  pid_t maker;
  ~FolderRemoval() {
    if (getpid() == maker) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

inline std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("playplugin-media-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  static const FolderRemoval removal{folder, getpid()};
  return folder;
}

// A clip of 50 frames at 25 fps, 160 x 120, with B-frames; more inputs
// (a sound) and another length when asked.
inline const Clip& Make(const std::string& name, const std::string& codecOptions,
                        const std::string& moreInputs = "", int frames = 50) {
  static std::map<std::string, Clip> made;
  auto found = made.find(name);
  if (found != made.end()) {
    return found->second;
  }
  Clip clip;
  clip.path = (Folder() / name).string();
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 " + moreInputs + " -frames:v " +
      std::to_string(frames) + " " + codecOptions + " -pix_fmt yuv420p '" + clip.path + "' 2>&1");
  clip.frames = std::atoll(Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                               "stream=nb_read_frames -of csv=p=0 '" +
                               clip.path + "'")
                               .c_str());
  clip.seconds = std::atof(
      Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip.path + "'")
          .c_str());
  const std::string lines =
      Run("ffmpeg -v error -i '" + clip.path + "' -map 0:v:0 -f framemd5 - 2>/dev/null");
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    end = end == std::string::npos ? lines.size() : end;
    const std::string line = lines.substr(start, end - start);
    if (!line.empty() && line[0] != '#') {
      clip.md5s.push_back(line.substr(line.rfind(',') + 2));
    }
    start = end + 1;
  }
  return made.emplace(name, clip).first->second;
}

// Byte positions of the clip's video packets, in file order.
inline std::vector<size_t> PacketPositions(const std::string& path) {
  std::istringstream in(
      Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos "
          "-of csv=p=0 '" +
          path + "'"));
  std::vector<size_t> positions;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) {
      positions.push_back(static_cast<size_t>(std::stoull(line)));  // "564," and the like
    }
  }
  return positions;
}

inline const Clip& H264Mp4() { return Make("h264.mp4", "-c:v libx264 -bf 2 -g 12"); }
inline const Clip& H264Ts() { return Make("h264.ts", "-c:v libx264 -bf 2 -g 12 -f mpegts"); }
// The same clip at another picture size, to follow another in a stream.
inline const Clip& H264TsLarge() {
  return Make("h264-large.ts", "-vf scale=320:240 -c:v libx264 -bf 2 -g 12 -f mpegts");
}
inline const Clip& H264Raw() { return Make("h264.h264", "-c:v libx264 -bf 2 -g 12 -f h264"); }
inline const Clip& HevcTs() {
  return Make("hevc.ts", "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12 -f mpegts");
}
// The same clip as a device sends it after switching codec: its program
// keeps the pid of the video, or gives it another.
inline const Clip& HevcTsOtherPid() {
  return Make(
      "hevc-pid.ts",
      "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12 -mpegts_start_pid 0x150 "
      "-f mpegts");
}
// Program streams, and transport streams with sound.
inline constexpr const char* kSine = "-f lavfi -i sine=sample_rate=48000:duration=2";
inline const Clip& H264PsMp2() {
  return Make("h264-mp2.ps", "-c:v libx264 -bf 2 -g 12 -c:a mp2 -f mpeg", kSine);
}
inline const Clip& Mpeg2PsAc3() {
  return Make("mpeg2-ac3.ps", "-c:v mpeg2video -bf 2 -g 12 -c:a ac3 -f vob", kSine);
}
inline const Clip& H264TsAac() {
  return Make("h264-aac.ts", "-c:v libx264 -bf 2 -g 12 -c:a aac -f mpegts", kSine);
}
inline const Clip& HevcTsMp2() {
  return Make("hevc-mp2.ts",
              "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12 -c:a mp2 -f mpegts",
              kSine);
}
inline const Clip& HevcRaw() {
  return Make("hevc.hevc", "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12 -f hevc");
}
// Containers of other kinds, each with its own way to find key frames.
inline const Clip& H264Flv() { return Make("h264.flv", "-c:v libx264 -bf 2 -g 12 -f flv"); }
inline const Clip& H264Mkv() { return Make("h264.mkv", "-c:v libx264 -bf 2 -g 12 -f matroska"); }
inline const Clip& HevcMp4() {
  return Make("hevc.mp4", "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12");
}

// Ten seconds of pictures with a sound: the sound input's lavfi
// description, its encoding options and the container's.
inline const Clip& WithSound(const std::string& name, const std::string& sound,
                             const std::string& options) {
  return Make(name, "-c:v libx264 -bf 2 -g 12 " + options, "-f lavfi -i '" + sound + "'", 250);
}

}  // namespace media
