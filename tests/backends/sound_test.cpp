// The decoder library's sound, heard through SDL's dummy device: what its
// callback mixed is tapped and measured tone by tone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_output.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

using namespace std::chrono_literals;

constexpr double kPi = 3.14159265358979323846;
// A tenth of a second: a whole number of periods of every tone used here.
constexpr size_t kWindow = qs71::kSoundRate / 10;

// Builds an ffmpeg source of ten seconds. Tone(440, 0.4, "s=8000:c=mono") becomes
// aevalsrc=0.4*sin(2*PI*440*t):s=8000:c=mono:d=10.
std::string Tone(int frequency, double amplitude, const std::string& format) {
  std::ostringstream made;
  made << "aevalsrc=" << amplitude << "*sin(2*PI*" << frequency << "*t):" << format << ":d=10";
  return made.str();
}

// The clips come at 48000, 8000 and 44100 samples a second, in mono and stereo. The mixer has one
// rate, so at least two of these have to be resampled, and a mistake there would shift the tone.
const media::Clip& AacMp4() {
  return media::WithSound("aac.mp4", Tone(440, 0.4, "s=48000:c=stereo"), "-c:a aac");
}
const media::Clip& AlawMkv() {
  return media::WithSound("alaw.mkv", Tone(440, 0.4, "s=8000:c=mono"), "-c:a pcm_alaw");
}
const media::Clip& MulawAvi() {
  return media::WithSound("mulaw.avi", Tone(440, 0.4, "s=8000:c=mono"), "-c:a pcm_mulaw");
}
const media::Clip& PcmMkv() {
  return media::WithSound("pcm440.mkv", Tone(440, 0.4, "s=44100:c=stereo"), "-c:a pcm_s16le");
}
const media::Clip& Pcm660Mkv() {
  return media::WithSound("pcm660.mkv", Tone(660, 0.2, "s=48000:c=stereo"), "-c:a pcm_s16le");
}
// 440 Hz for three seconds, then 880 Hz.
const media::Clip& TwoTonesMkv() {
  // gte(t,3) is 0 before the third second and 1 from then on, so the factor goes from 1 to 2 and
  // 440 Hz becomes 880. The comma is escaped because ffmpeg would otherwise end the filter at it.
  return media::WithSound("twotones.mkv",
                          "aevalsrc=0.4*sin(2*PI*440*t*(1+gte(t\\,3))):s=48000:c=stereo:d=10",
                          "-c:a pcm_s16le");
}
const media::Clip& AacTs() {
  return media::WithSound("aac.ts", Tone(440, 0.4, "s=48000:c=stereo"), "-c:a aac -f mpegts");
}

// The left channel of the last mixed buffers.
struct Heard {
  // Tap runs while the device's callback mixes and Last on the test's thread, so both take the
  // mutex.
  std::mutex mutex;
  std::vector<float> left;

  static void Tap(const float* samples, size_t frames, void* user) {
    auto* heard = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> lock(heard->mutex);
    for (size_t i = 0; i < frames; ++i) {
      // The samples of the channels alternate, so a step of kSoundChannels stays on the first one.
      heard->left.push_back(samples[i * qs71::kSoundChannels]);
    }
    // Trimmed only past two windows and then down to one, so the vector stays small, old samples
    // are not moved on each call, and a full window remains for Last.
    if (heard->left.size() > 2 * kWindow) {
      heard->left.erase(heard->left.begin(), heard->left.end() - static_cast<ptrdiff_t>(kWindow));
    }
  }

  std::vector<float> Last() {
    std::lock_guard<std::mutex> lock(mutex);
    // Empty until a whole window has come in, which the callers take as nothing to judge yet. What
    // is returned is a copy, so the measuring does not hold up the mixing.
    if (left.size() < kWindow) {
      return {};
    }
    return {left.end() - static_cast<ptrdiff_t>(kWindow), left.end()};
  }
};

// The amplitude of a tone in a window of whole periods.
double Amplitude(const std::vector<float>& samples, double frequency) {
  // Correlates the samples with a cosine and a sine and takes the length of the two sums, so the
  // phase of the tone does not matter. The factor 2 / N makes a tone of amplitude 0.4 come out as
  // 0.4. Other tones with whole periods in the window cancel out: a tenth of a second holds 44
  // periods of 440 Hz and 66 of 660 Hz. The window must not be empty, as its size is the divisor.
  double re = 0;
  double im = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2 * kPi * frequency * static_cast<double>(n) / qs71::kSoundRate;
    re += samples[n] * std::cos(phase);
    im -= samples[n] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

using Tones = std::vector<std::pair<double, double>>;  // frequency, amplitude

bool Matches(const std::vector<float>& window, const Tones& tones, std::string* figures) {
  // Leaves figures alone, so the caller's own text stays until there is something to measure.
  if (window.empty()) {
    return false;
  }
  bool all = true;
  figures->clear();
  for (const auto& [frequency, amplitude] : tones) {
    const double measured = Amplitude(window, frequency);
    *figures += std::to_string(frequency) + " Hz: " + std::to_string(measured) + "; ";
    // An amplitude of 0 is handled apart, as it cannot be divided by. Otherwise the ratio counts:
    // 0.4 accepts 0.34 to 0.46. The loop goes on after a mismatch, so that figures lists every
    // tone.
    all = all && (amplitude == 0 ? measured < 0.01 : std::abs(measured / amplitude - 1) < 0.15);
  }
  return all;
}

class SoundTest : public testing::Test {
 protected:
  void SetUp() override {
    // SDL's dummy device, and no session bus: without one, libdbus would
    // start one by forking this process of many threads. Set once, while
    // no port plays.
    static const bool environment = [] {
      setenv("SDL_AUDIODRIVER", "dummy", 1);               // NOLINT(concurrency-mt-unsafe)
      setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // NOLINT(concurrency-mt-unsafe)
      return true;
    }();
    ASSERT_TRUE(environment);
    qs71::SetMixTap(&Heard::Tap, &heard);
  }
  // The order matters. The ports go first, so that nothing sounds any more; then the tap is taken
  // away before heard, which it points to, is destroyed. With no port left the device has to be
  // closed.
  void TearDown() override {
    for (int32_t port : ports) {
      QS71_Vexo_FreePort(port);
    }
    qs71::SetMixTap(nullptr, nullptr);
    EXPECT_FALSE(qs71::SoundDeviceOpen());
  }

  int32_t Opened(const media::Clip& clip) {
    int32_t port = -1;
    EXPECT_EQ(QS71_Vexo_GetPort(&port), 1);
    // Noted before the file is opened, so that TearDown frees the port even if opening fails.
    ports.push_back(port);
    EXPECT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1) << clip.path;
    return port;
  }
  // Starts the pictures only. A test still has to switch the port's sound on with PlaySound or
  // PlaySoundShare.
  int32_t Playing(const media::Clip& clip) {
    const int32_t port = Opened(clip);
    EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 1);
    return port;
  }

  // Waits until the last tenth of a second holds each tone at its amplitude
  // (within 15 %; an amplitude of 0: not there).
  testing::AssertionResult Hears(const Tones& tones) {
    std::string figures = "nothing mixed";
    // Sound arrives some time after the call that caused it, so the window is measured again and
    // again until it fits or ten seconds are over.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Matches(heard.Last(), tones, &figures)) {
        return testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "heard " << figures;
  }
  // Waits until the last tenth of a second is exactly silent.
  testing::AssertionResult Silent() {
    // -1 in the message means that no full window came in, as opposed to one that was too loud.
    // The check needs the device open and mixing zeros: after it closes the tap gets nothing, and
    // the window would keep the last sound.
    float loudest = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<float> window = heard.Last();
      if (!window.empty()) {
        loudest = 0;
        for (float sample : window) {
          loudest = std::max(loudest, std::abs(sample));
        }
        if (loudest == 0) {
          return testing::AssertionSuccess();
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "loudest sample " << loudest;
  }

  Heard heard;
  std::vector<int32_t> ports;
};

// The parameter is a function and not a clip, so a clip is asked for when its test runs and not
// while the tests are being registered.
class SoundCodecTest : public SoundTest,
                       public testing::WithParamInterface<const media::Clip& (*)()> {};

TEST_P(SoundCodecTest, IsHeardAtItsLevelUntilThePortIsFreed) {
  const media::Clip& clip = GetParam()();
  ASSERT_GT(clip.frames, 0) << "ffmpeg made no clip";
  EXPECT_FALSE(qs71::SoundDeviceOpen());
  const int32_t port = Opened(clip);
  ASSERT_EQ(QS71_Vexo_PlaySound(port), 1);
  EXPECT_TRUE(qs71::SoundDeviceOpen());
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  // Freed while the device's callback mixes it.
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  // The port is freed already, so TearDown must not free it again.
  ports.clear();
  EXPECT_FALSE(qs71::SoundDeviceOpen());
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoundCodecTest,
                         testing::Values(&AacMp4, &AlawMkv, &MulawAvi, &PcmMkv));

TEST_F(SoundTest, PlaySoundSilencesTheOthersAndTheSharedOnesMix) {
  const int32_t a = Playing(PcmMkv());     // 440 Hz at 0.4
  const int32_t b = Playing(Pcm660Mkv());  // 660 Hz at 0.2
  ASSERT_EQ(QS71_Vexo_PlaySound(a), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {660, 0}}));
  // Adds the second port without silencing the first.
  ASSERT_EQ(QS71_Vexo_PlaySoundShare(b), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {660, 0.2}}));
  // This port sounds already; the call still has to silence the other one.
  ASSERT_EQ(QS71_Vexo_PlaySound(b), 1);
  EXPECT_TRUE(Hears({{440, 0}, {660, 0.2}}));
  ASSERT_EQ(QS71_Vexo_PlaySoundShare(a), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {660, 0.2}}));
  ASSERT_EQ(QS71_Vexo_StopSoundShare(b), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {660, 0}}));
  // One port is still on, so the device stays open. It closes with the last one.
  EXPECT_TRUE(qs71::SoundDeviceOpen());
  ASSERT_EQ(QS71_Vexo_StopSoundShare(a), 1);
  EXPECT_FALSE(qs71::SoundDeviceOpen());
  // StopSound silences every port at once.
  ASSERT_EQ(QS71_Vexo_PlaySoundShare(a), 1);
  ASSERT_EQ(QS71_Vexo_PlaySoundShare(b), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {660, 0.2}}));
  EXPECT_EQ(QS71_Vexo_StopSound(), 1);
  EXPECT_FALSE(qs71::SoundDeviceOpen());
}

TEST_F(SoundTest, VolumeAndWaveCoefficientScaleWhatIsHeard) {
  struct Case {
    uint32_t volume;
    int32_t wave;
    double factor;
  };
  // The volume is a share of 65535 and the wave value is in decibels, 20 to a factor of ten: 32768
  // gives 0.5, -6 gives about 0.5 and -20 gives 0.1. The two multiply, so half the volume with +6
  // is 0.5 * 1.995 = 0.998.
  const Case cases[] = {{65535, 0, 1.0},  {32768, 0, 0.5},   {16384, 0, 0.25},
                        {65535, -6, 0.5}, {32768, 6, 0.998}, {65535, -20, 0.1}};
  const int32_t port = Playing(PcmMkv());
  EXPECT_EQ(QS71_Vexo_GetVolume(port), 65535);
  ASSERT_EQ(QS71_Vexo_PlaySound(port), 1);
  for (const Case& each : cases) {
    ASSERT_EQ(QS71_Vexo_SetVolume(port, each.volume), 1);
    ASSERT_EQ(QS71_Vexo_AdjustWaveAudio(port, each.wave), 1);
    // The wave value must not show up in the volume that is reported.
    EXPECT_EQ(QS71_Vexo_GetVolume(port), each.volume);
    EXPECT_TRUE(Hears({{440, 0.4 * each.factor}})) << each.volume << ", " << each.wave << " dB";
  }
  // The port's sound stays on at volume 0, so the device goes on mixing and exact zeros can be
  // measured.
  ASSERT_EQ(QS71_Vexo_SetVolume(port, 0), 1);
  EXPECT_TRUE(Silent());
}

TEST_F(SoundTest, VolumeAndWaveOutOfRangeAreRefused) {
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ports.push_back(port);
  // A value to recognise: the refused 65536 below must leave it in place.
  ASSERT_EQ(QS71_Vexo_SetVolume(port, 1000), 1);
  EXPECT_EQ(QS71_Vexo_SetVolume(port, 65536), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_VOLUME);
  EXPECT_EQ(QS71_Vexo_GetVolume(port), 1000);
  // The range is -60 to 20 with both ends included; 21 and -61 are one step outside.
  EXPECT_EQ(QS71_Vexo_AdjustWaveAudio(port, 21), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BAD_ARGUMENT);
  EXPECT_EQ(QS71_Vexo_AdjustWaveAudio(port, -61), 0);
  EXPECT_EQ(QS71_Vexo_AdjustWaveAudio(port, -60), 1);
  EXPECT_EQ(QS71_Vexo_AdjustWaveAudio(port, 20), 1);
  // No such port.
  EXPECT_EQ(QS71_Vexo_PlaySound(4096), 0);
  EXPECT_EQ(QS71_Vexo_PlaySoundShare(-1), 0);
  EXPECT_EQ(QS71_Vexo_GetVolume(-1), 0);
  EXPECT_FALSE(qs71::SoundDeviceOpen());
}

TEST_F(SoundTest, PauseAndOtherSpeedsAreSilent) {
  const int32_t port = Playing(PcmMkv());
  ASSERT_EQ(QS71_Vexo_PlaySound(port), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  EXPECT_TRUE(Silent());
  ASSERT_EQ(QS71_Vexo_Pause(port, 0), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  // One step faster and one step slower cancel out. Sound is expected at normal speed only, so
  // each pair of calls goes silent and then comes back.
  ASSERT_EQ(QS71_Vexo_Fast(port), 1);
  EXPECT_TRUE(Silent());
  ASSERT_EQ(QS71_Vexo_Slow(port), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  ASSERT_EQ(QS71_Vexo_Slow(port), 1);
  EXPECT_TRUE(Silent());
  ASSERT_EQ(QS71_Vexo_Fast(port), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  // Backward, once the file's index is built.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (QS71_Vexo_ReversePlay(port) != 1 && std::chrono::steady_clock::now() < deadline) {
    // Just the missing index is a reason to try again; any other error ends the test at once. If
    // the time runs out, the port is still playing forward and the check for silence fails.
    ASSERT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(Silent());
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  ASSERT_EQ(QS71_Vexo_Stop(port), 1);
  EXPECT_TRUE(Silent());
}

TEST_F(SoundTest, ASeekIsHeardFromWhereThePictureGoes) {
  const int32_t port = Playing(TwoTonesMkv());
  ASSERT_EQ(QS71_Vexo_PlaySound(port), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {880, 0}}));
  // Four seconds in, past the change of tone at three. The later jump to half a second goes back
  // before it, so both directions are covered.
  ASSERT_EQ(QS71_Vexo_SetPlayedTimeEx(port, 4000), 1);
  EXPECT_TRUE(Hears({{440, 0}, {880, 0.4}}));
  ASSERT_EQ(QS71_Vexo_SetPlayedTimeEx(port, 500), 1);
  EXPECT_TRUE(Hears({{440, 0.4}, {880, 0}}));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the caller checks for.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SoundTest, APushedTransportStreamIsHeard) {
  const std::vector<uint8_t> bytes = FileBytes(AacTs().path);
  ASSERT_FALSE(bytes.empty());
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ports.push_back(port);
  ASSERT_EQ(QS71_Vexo_SetStreamOpenMode(port, 1), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 256 * 1024), 1);
  ASSERT_EQ(QS71_Vexo_PlaySound(port), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // Feeding needs a thread of its own, as the port takes more data only while it plays what it
  // has. The time limit ends the thread if the port stops taking any.
  std::thread feeder([&] {
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      const size_t block = std::min<size_t>(4096, bytes.size() - sent);
      // sent moves on only when a block was accepted, so a refused one is offered again from the
      // same place after a short wait.
      if (QS71_Vexo_InputData(port, bytes.data() + sent, static_cast<uint32_t>(block)) == 1) {
        sent += block;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  });
  // Not an ASSERT: returning here with the thread still running would end the whole program.
  EXPECT_TRUE(Hears({{440, 0.4}}));
  feeder.join();
  EXPECT_EQ(QS71_Vexo_CloseStream(port), 1);
}

// A display callback that stops and closes its own port while it sounds.
struct Closer {
  // The counters are atomic because the callback writes them and the test's thread reads them.
  int32_t port = -1;
  std::atomic<int> shown{0};
  std::atomic<int> stopped{0};
  std::atomic<int> closed{0};
};

void QS71_CALL CloseAfterAWhile(const DisplayInfo* info) {
  auto* closer = static_cast<Closer*>(info->user);
  // fetch_add returns the value before it, so this holds for the 51st picture and for no other.
  if (closer->shown.fetch_add(1) == 50) {  // two seconds in
    closer->stopped = QS71_Vexo_Stop(closer->port);
    closer->closed = QS71_Vexo_CloseFile(closer->port);
  }
}

TEST_F(SoundTest, APortClosedFromItsOwnCallbackFallsSilent) {
  Closer closer;
  // The port has to be in place before the callback is registered, as the callback uses it.
  closer.port = Opened(PcmMkv());
  ASSERT_EQ(QS71_Vexo_SetDisplayCallBackEx(closer.port, CloseAfterAWhile, &closer), 1);
  ASSERT_EQ(QS71_Vexo_PlaySound(closer.port), 1);
  ASSERT_EQ(QS71_Vexo_Play(closer.port, nullptr), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
  EXPECT_TRUE(Silent());
  EXPECT_EQ(closer.stopped.load(), 1);
  EXPECT_EQ(closer.closed.load(), 1);
  // The sound stays on for the port's next file.
  EXPECT_TRUE(qs71::SoundDeviceOpen());
  // The port is still playing when the test returns, and closer is a local that is gone before
  // TearDown frees the port. The callback must not be left pointing to it.
  ASSERT_EQ(QS71_Vexo_SetDisplayCallBackEx(closer.port, nullptr, nullptr), 1);
  ASSERT_EQ(QS71_Vexo_OpenFile(closer.port, PcmMkv().path.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_Play(closer.port, nullptr), 1);
  EXPECT_TRUE(Hears({{440, 0.4}}));
}

}  // namespace

namespace {

// Host threads that switch the sound on and off and then end leave nothing
// of SDL's behind (LeakSanitizer, in that build, fails the program).
TEST_F(SoundTest, ThreadsThatSwitchTheSoundLeaveNothingBehindWhenTheyEnd) {
  const int32_t port = Playing(media::H264TsAac());
  for (int i = 0; i < 4; ++i) {
    // Each thread is joined before the next one starts, so the sound is switched on and off four
    // times, each time by a thread that ends right after.
    std::thread([port] {
      EXPECT_EQ(QS71_Vexo_PlaySound(port), 1);
      EXPECT_EQ(QS71_Vexo_StopSound(), 1);
    }).join();
  }
  EXPECT_FALSE(qs71::SoundDeviceOpen());
}

}  // namespace
