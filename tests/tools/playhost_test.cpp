// playhost run headless on clips made by the ffmpeg CLI, on the X server the
// tests run against: what its summary, snapshot files and screenshots say.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "media_fixture.h"

namespace {

namespace fs = std::filesystem;

struct HostRun {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> summary;
};

std::map<std::string, std::string> ReadSummary(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of "name=" in a line of "a=1 b=2 file=path", the file last.
std::string Field(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + "=");
  if (at == std::string::npos) {
    return "";
  }
  const size_t start = at + name.size() + 1;
  if (name == "file") {
    return line.substr(start);
  }
  return line.substr(start, line.find(' ', start) - start);
}

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// Width and height from a JPEG's start-of-frame segment; 0 x 0 if none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& bytes) {
  size_t at = 2;
  while (at + 9 < bytes.size() && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    const size_t length = (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      return {(bytes[at + 7] << 8) | bytes[at + 8], (bytes[at + 5] << 8) | bytes[at + 6]};
    }
    at += 2 + length;
  }
  return {0, 0};
}

class PlayhostTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {                 // NOLINT(concurrency-mt-unsafe)
      if (std::getenv("PLAYPLUGIN_REQUIRE_X") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
      }
      GTEST_SKIP() << "no X display";
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    out_ = media::Folder() / (std::string("playhost-") + info->name());
    fs::remove_all(out_);
    fs::create_directories(out_);
  }

  HostRun Playhost(const std::string& arguments) {
    HostRun run;
    const fs::path summary = out_ / "summary.txt";
    run.output = media::Run(
        "cd '" + out_.string() +
        "' && SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=disabled: timeout 60 '" PLAYHOST_PATH
        "' --headless --summary '" +
        summary.string() + "' " + arguments + " 2>&1; echo \"status=$?\"");
    const size_t at = run.output.rfind("status=");
    run.status = at == std::string::npos ? -1 : std::atoi(run.output.c_str() + at + 7);
    run.summary = ReadSummary(summary);
    return run;
  }

  fs::path out_;
};

TEST_F(PlayhostTest, PlaysAFileToTheEndBesideAPushedStream) {
  const media::Clip& file = media::H264Mp4();
  const media::Clip& stream = media::H264Ts();
  const HostRun run =
      Playhost("--file '" + file.path + "' --stream '" + stream.path +
               "' --size 200x150 --zoom --region 0.25,0.25,0.5,0.5@0.2 --snap 0@0.3 --snap 1@0.5 "
               "--series 2,100 --snap 2@1.0:bmp --capture-frames 2 --screenshots shots "
               "--snapshot-dir snaps --sound");
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["channels"], "2");
  EXPECT_EQ(s["sound"], "on");  // into SDL's dummy driver
  EXPECT_EQ(s["channel.0.frames_shown"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.played_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.total_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.ended"], "1");
  EXPECT_EQ(s["channel.0.picture"], "160x120");
  EXPECT_GT(std::atoi(s["channel.0.zoom_frames"].c_str()), 0);
  EXPECT_EQ(s["channel.1.kind"], "stream");
  EXPECT_EQ(s["channel.1.bytes_pushed"], std::to_string(fs::file_size(stream.path)));
  EXPECT_EQ(s["channel.1.stream_bytes"], s["channel.1.bytes_pushed"]);
  // A live stream keeps its last frames until more bytes would come.
  EXPECT_GT(std::atoi(s["channel.1.frames_shown"].c_str()), 0);
  EXPECT_LE(std::atoi(s["channel.1.frames_shown"].c_str()), stream.frames);

  // One single shot, a series of two, and two displayed frames as BMP.
  ASSERT_EQ(s["snapshots.count"], "5");
  std::map<std::string, int> modes;
  for (int i = 0; i < 5; ++i) {
    const std::string line = s["snapshots." + std::to_string(i)];
    const std::string mode = Field(line, "mode");
    ++modes[mode];
    EXPECT_EQ(Field(line, "result"), "0") << line;
    EXPECT_EQ(Field(line, "channel"), "0") << line;
    const std::string path = (out_ / Field(line, "file")).string();
    EXPECT_EQ(fs::path(path).parent_path(), out_ / "snaps") << line;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 54u) << line;
    if (mode == "2") {
      EXPECT_EQ(fs::path(path).extension(), ".bmp");
      EXPECT_EQ(bytes[0], 'B');
      EXPECT_EQ(bytes[1], 'M');
      EXPECT_EQ(bytes.size(), 54u + 160 * 120 * 3) << line;
    } else {
      EXPECT_EQ(fs::path(path).extension(), ".jpg");
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1], 0xD8);
      EXPECT_EQ(JpegSize(bytes), std::make_pair(160, 120)) << line;
    }
  }
  EXPECT_EQ(modes, (std::map<std::string, int>{{"0", 1}, {"1", 2}, {"2", 2}}));

  // Screenshots of the two channels and the zoom window at the cell size.
  for (const char* name : {"ch0.png", "ch1.png", "zoom.png"}) {
    const std::vector<uint8_t> png = ReadBytes((out_ / "shots" / name).string());
    ASSERT_GT(png.size(), 24u) << name;
    const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8), signature) << name;
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR") << name;
    EXPECT_EQ(BigEndian32(png, 16), 200u) << name;
    EXPECT_EQ(BigEndian32(png, 20), 150u) << name;
  }
}

TEST_F(PlayhostTest, StepsBackOneFrameWhilePaused) {
  const HostRun run = Playhost("--file '" + media::H264Mp4().path + "' --step-back=0.6");
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["step_back.done"], "1");
  EXPECT_EQ(std::atoi(s["step_back.to"].c_str()) + 1, std::atoi(s["step_back.from"].c_str()));
  EXPECT_EQ(s["channel.0.ended"], "1");
}

TEST_F(PlayhostTest, ReportsThePluginsError) {
  const HostRun run = Playhost("--file '" + media::H264Mp4().path + "' --file missing.mp4");
  EXPECT_EQ(run.status, 1) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "1");
  EXPECT_EQ(s["errors.0"], "channel=1 call=Play_OpenFile error=8007");
}

TEST_F(PlayhostTest, RefusesABadCommandLine) {
  for (const char* arguments : {"", "--snap 3@1 --file a.mp4", "--region 0.5,0.5 --file a.mp4",
                                "--size 10x10 --file a.mp4", "--frobnicate"}) {
    const HostRun run = Playhost(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.output;
  }
}

}  // namespace
