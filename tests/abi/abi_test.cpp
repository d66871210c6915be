// Loads the built plugin as a host does, finds every export by name and
// calls some of them through pointers of the exported calling convention,
// with 64-bit and float arguments and results. The fakes it links are
// loaded alongside; their C control surface shows what reached them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "exports_list.h"
#include "playplugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Holds one loaded module for the object's lifetime. It cannot be copied, since two owners would
// each unload the same module.
class Library {
 public:
  explicit Library(const char* name) {
#if defined(_WIN32)
    module_ = LoadLibraryA(name);
#else
    // dlopen searches the library path for a name without a slash; the added "./" makes it a file
    // of the working directory, so x.so becomes ./x.so.
    const std::string path = std::strchr(name, '/') != nullptr ? name : std::string("./") + name;
    // RTLD_NOW resolves every function at load, so an unresolved one fails here rather than in the
    // middle of a test.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~Library() {
    // A failed load leaves null, and there is then nothing to unload.
    if (module_ == nullptr) {
      return;
    }
#if defined(_WIN32)
    FreeLibrary(module_);
#else
    dlclose(module_);
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Loaded() const { return module_ != nullptr; }

  template <class Fn>
  Fn Get(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
#else
    return reinterpret_cast<Fn>(dlsym(module_, name));
#endif
  }

 private:
#if defined(_WIN32)
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
};

// True when the call left the stack pointer where it was: a callee that
// removes the wrong number of argument bytes moves it.
template <class Call>
bool StackBalanced(Call call) {
#if defined(__i386__)
  // Measured on 32-bit x86 only, where a callee may pop its own arguments; volatile keeps the
  // compiler from dropping or merging the two reads of the stack pointer.
  uintptr_t before = 0;
  uintptr_t after = 0;
  asm volatile("movl %%esp, %0" : "=r"(before));
  call();
  asm volatile("movl %%esp, %0" : "=r"(after));
  return before == after;
#else
  // Nothing is measured on other targets, but the call must still run: the tests check the results
  // it stores.
  call();
  return true;
#endif
}

// Returns what the fake has recorded, as far as it fits 4096 bytes with the terminator. The
// callers are all inside conditional blocks, hence maybe_unused.
[[maybe_unused]] std::string FakeLog(const Library& fake) {
  auto log = fake.Get<int32_t (*)(char*, int32_t)>("Fake_Log");
  char text[4096] = {};
  log(text, sizeof text);
  return text;
}

// Loads the libraries for each test and unloads them after it. A library that is already loaded is
// not loaded a second time, so the fakes opened here are the ones the plugin calls.
class AbiTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can use the libraries
    // without checking them again.
    ASSERT_TRUE(plugin.Loaded()) << PLAYPLUGIN_LIBRARY;
#if defined(DECODER_LIBRARY)
    ASSERT_TRUE(decoder.Loaded()) << DECODER_LIBRARY;
    ASSERT_TRUE(render.Loaded()) << RENDER_LIBRARY;
    // Unloading need not unmap a library, so calls and scripted results could otherwise survive
    // from the test before.
    decoder.Get<void (*)()>("Fake_Reset")();
    render.Get<void (*)()>("Fake_Reset")();
#endif
  }
  // The error registry lives until Play_Fini, as a host ends its use.
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the export may not be found.
    if (auto fini = plugin.Get<int32_t(PLAYPLUGIN_CALL*)()>("Play_Fini")) {
      fini();
    }
  }

  Library plugin{PLAYPLUGIN_LIBRARY};
#if defined(DECODER_LIBRARY)
  Library decoder{DECODER_LIBRARY};
  Library render{RENDER_LIBRARY};
#endif
};

TEST_F(AbiTest, EveryExportIsFoundByItsPlainName) {
  for (const char* name : kExpectedExports) {
    // The pointer type serves the null test alone and is never called through. EXPECT goes on
    // after a failure, so one run names every missing export.
    EXPECT_NE(plugin.Get<void (*)()>(name), nullptr) << name;
  }
}

TEST_F(AbiTest, StartAndStopReachTheRenderLibrary) {
  auto init = plugin.Get<int32_t(PLAYPLUGIN_CALL*)()>("Play_Init");
  auto fini = plugin.Get<int32_t(PLAYPLUGIN_CALL*)()>("Play_Fini");
  // A value neither call should return, so a result that was never stored cannot pass for 0.
  int32_t result = -2;
  EXPECT_TRUE(StackBalanced([&] { result = init(); }));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(StackBalanced([&] { result = fini(); }));
  EXPECT_EQ(result, 0);
#if defined(RENDER_LIBRARY)
  // Equality rules out any further render call. The log is read before TearDown calls Play_Fini
  // once more.
  EXPECT_EQ(FakeLog(render), "DRAW_Init(&0)\nDRAW_Release()\n");
#endif
}

TEST_F(AbiTest, ErrorsTravelThroughThePointers) {
  auto setCallBack =
      plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, intptr_t, intptr_t, intptr_t)>(
          "Play_FEC_SetCallBack");
  auto lastError = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetLastError");
  auto ability = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PluginAbility*)>("Play_GetPluginAbility");
  int32_t result = 0;
  EXPECT_TRUE(StackBalanced([&] { result = setCallBack(nullptr, 1, 2, 3); }));
  EXPECT_EQ(result, -1);
  int dummy = 0;
  // The address of a plain int: asking for its error must not read through it as a handle.
  auto* anyHandle = reinterpret_cast<PlayHandle*>(&dummy);
  // Asking with null gives -1 and leaves the pending error in place; the next query returns it,
  // though the failing call had a null handle, and clears it, so the one after gives 0.
  EXPECT_EQ(lastError(nullptr), -1);
  EXPECT_EQ(lastError(anyHandle), PLAY_ERR_NOT_SUPPORTED);
  EXPECT_EQ(lastError(anyHandle), 0);

  PluginAbility flags{};
  // Preset to show that the call leaves this entry alone, while entry 17 goes from 0 to 1.
  flags.flag[6] = 7;
  EXPECT_TRUE(StackBalanced([&] { result = ability(&flags); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(flags.flag[6], 7);
  EXPECT_EQ(flags.flag[17], 1);
}

TEST_F(AbiTest, NullHandlesAreRefusedThroughThePointers) {
  auto setFrame =
      plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, int64_t)>("Play_SetFileCurrentFrame");
  auto getPos = plugin.Get<float(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetFilePlayPos");
  auto fileTime = plugin.Get<uint64_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetFileTime");
  int32_t result = 0;
  float position = 0.0f;
  // Starts at 1, so the expected 0 must come from the call.
  uint64_t time = 1;
  // The frame number needs more than 32 bits and takes two argument slots on 32-bit x86, which a
  // callee popping its arguments must count.
  EXPECT_TRUE(StackBalanced([&] { result = setFrame(nullptr, int64_t{0x100000005}); }));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(StackBalanced([&] { position = getPos(nullptr); }));
  EXPECT_EQ(position, -1.0f);
  EXPECT_TRUE(StackBalanced([&] { time = fileTime(nullptr); }));
  EXPECT_EQ(time, 0u);
#if defined(DECODER_LIBRARY)
  // An empty log shows that the null handles were refused before any decoder call.
  EXPECT_EQ(FakeLog(decoder), "");
#endif
}

TEST_F(AbiTest, DecoderErrorsReachTheHostTranslated) {
  auto getHandle = plugin.Get<PlayHandle*(PLAYPLUGIN_CALL*)()>("Play_GetPlayHandle");
  auto freeHandle = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_FreePlayHandle");
  auto openFile = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, const char*)>("Play_OpenFile");
  auto lastError = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetLastError");
#if defined(DECODER_LIBRARY)
  // The fake's open returns 0, which the plugin takes as failure, and its error 7 must reach the
  // host as 8007. Without the fakes, the path that does not exist has to bring the same error.
  decoder.Get<void (*)(const char*, double)>("Fake_Returns")("QS71_Vexo_OpenFile", 0);
  decoder.Get<void (*)(int32_t)>("Fake_SetLastError")(7);
#endif
  PlayHandle* handle = getHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(openFile(handle, "/no/such/clip.mp4"), -1);
  EXPECT_EQ(lastError(handle), 8007);  // the decoder's "cannot open"
  EXPECT_EQ(freeHandle(handle), 0);
}

#if defined(DECODER_LIBRARY)
TEST_F(AbiTest, WideAndFloatArgumentsAndResultsArriveWhole) {
  auto getHandle = plugin.Get<PlayHandle*(PLAYPLUGIN_CALL*)()>("Play_GetPlayHandle");
  auto freeHandle = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_FreePlayHandle");
  auto openStream = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, void*, int32_t, int64_t)>(
      "Play_OpenStream");
  auto play = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, PlayWindow)>("Play_Play");
  auto setTime =
      plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, int64_t)>("Play_SetPlayedTimeEx");
  auto stop = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_Stop");
  auto openFile = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, const char*)>("Play_OpenFile");
  auto setPos = plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, float)>("Play_SetFilePlayPos");
  auto getPos = plugin.Get<float(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetFilePlayPos");
  auto setFrame =
      plugin.Get<int32_t(PLAYPLUGIN_CALL*)(PlayHandle*, int64_t)>("Play_SetFileCurrentFrame");
  auto fileTime = plugin.Get<uint64_t(PLAYPLUGIN_CALL*)(PlayHandle*)>("Play_GetFileTime");
  auto scriptDecoder = decoder.Get<void (*)(const char*, double)>("Fake_Returns");
  // 0.625, like 0.375 below, is exact in binary, so it can be compared for equality after passing
  // through float and double.
  scriptDecoder("QS71_Vexo_GetPlayPos", 0.625);
  // Above 2147483647, so a signed 32-bit step on the way would spoil it.
  scriptDecoder("QS71_Vexo_GetFileTime", 4000000000.0);

  PlayHandle* handle = getHandle();
  ASSERT_NE(handle, nullptr);
  int32_t results[6] = {-2, -2, -2, -2, -2, -2};
  float position = 0.0f;
  uint64_t time = 0;
  // Not a real window; the value only has to show up in the fake decoder's log.
  const auto window = reinterpret_cast<PlayWindow>(0x7700);
  // One check spans the whole sequence: the stream is stopped before the file is opened on the
  // same handle, and the positions are read before the handle is freed.
  EXPECT_TRUE(StackBalanced([&] {
    // The high half is set to tell the halves apart: 2^32 + 5 must reach the decoder as 5, where
    // swapped halves would give 1. Likewise the time must arrive as 1500, not 3, and the frame as
    // 42, not 1.
    results[0] = openStream(handle, nullptr, 0, (int64_t{1} << 32) + 5);
    results[1] = play(handle, window);
    results[2] = setTime(handle, (int64_t{3} << 32) + 1500);
    stop(handle);
    results[3] = openFile(handle, "clip.mp4");
    results[4] = setPos(handle, 0.375f);
    results[5] = setFrame(handle, (int64_t{1} << 32) + 42);
    position = getPos(handle);
    time = fileTime(handle);
    freeHandle(handle);
  }));
  for (int32_t result : results) {
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(position, 0.625f);
  EXPECT_EQ(time, uint64_t{4000000000u});
  const std::string log = FakeLog(decoder);
  // Each line is looked for by itself, so other calls may stand between them and their order is
  // not checked.
  for (const char* call : {"QS71_Vexo_OpenStream(0, null, 0, 5)\n", "QS71_Vexo_Play(0, 0x7700)\n",
                           "QS71_Vexo_SetPlayedTimeEx(0, 1500)\n",
                           "QS71_Vexo_OpenFile(0, clip.mp4)\n", "QS71_Vexo_SetPlayPos(0, 0.375)\n",
                           "QS71_Vexo_SetCurrentFrameNum(0, 42)\n", "QS71_Vexo_FreePort(0)\n"}) {
    EXPECT_NE(log.find(call), std::string::npos) << call << " not in\n" << log;
  }
}
#endif

}  // namespace

#if !defined(_WIN32)
// A host that uses FFmpeg itself, loads the plugin with a debug sink set and
// unloads it again: FFmpeg's log callback, which the decoder library sets for
// the process, and the sink the libraries hold must not point into
// unloaded code when the host's FFmpeg logs next.
TEST(LibraryUnloadTest, TheHostsFfmpegLogsAfterThePluginIsUnloaded) {
  // Found on the library path, as the host's own link would find it.
  const std::unique_ptr<void, int (*)(void*)> avutil(dlopen(AVUTIL_LIBRARY, RTLD_NOW), dlclose);
  // Declared outside the plugin's block, so FFmpeg stays loaded when the plugin goes and keeps
  // whatever callback was left set.
  ASSERT_NE(avutil, nullptr) << AVUTIL_LIBRARY;
  const auto log =
      reinterpret_cast<void (*)(void*, int, const char*, ...)>(dlsym(avutil.get(), "av_log"));
  ASSERT_NE(log, nullptr);
  {
    Library plugin(PLAYPLUGIN_LIBRARY);
    ASSERT_TRUE(plugin.Loaded()) << PLAYPLUGIN_LIBRARY;
    const auto setSink = plugin.Get<void (*)(ZPX_DebugSink, void*)>("ZPX_SetDebugSink");
    ASSERT_NE(setSink, nullptr);
    // The sink is deliberately still set when the plugin is unloaded at the end of this block.
    setSink([](const char*, void*) {}, nullptr);
    ASSERT_EQ(plugin.Get<int32_t(PLAYPLUGIN_CALL*)()>("Play_Init")(), 0);
    ASSERT_EQ(plugin.Get<int32_t(PLAYPLUGIN_CALL*)()>("Play_Fini")(), 0);
  }
  constexpr int kVerbose = 40;  // below FFmpeg's default level: printed nowhere
  // FFmpeg passes a message of any level to its callback, which does the filtering itself, so this
  // quiet line still goes through the pointer under test.
  log(nullptr, kVerbose, "a line of the host's after the plugin was unloaded\n");
  // Getting here is the result: a callback into unloaded code would normally crash the process in
  // the call above.
  SUCCEED();
}
#endif
