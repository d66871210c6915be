/* A host linked with the installed import library, run beside playplugin.dll
 * and the fakes of the decoder and render DLLs (named like the real ones).
 * Through the fake decoder's control surface it makes the decoder refuse a
 * call, and it checks every result, every last error and the calls that
 * reached the decoder. Prints "host: ok" and exits 0, or names each
 * mismatch and exits 1. */
#include <playplugin.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int failures = 0;

static void Expect(long long actual, long long expected, const char* what, int line) {
  if (actual != expected) {
    printf("host.c:%d: %s is %lld, not %lld\n", line, what, actual, expected);
    failures++;
  }
}
#define EXPECT_EQ(actual, expected) \
  Expect((long long)(actual), (long long)(expected), #actual, __LINE__)

typedef void (*AnyFunction)(void);
typedef void (*ReturnsFunction)(const char* op, double value);
typedef void (*SetLastErrorFunction)(int32_t number);
typedef int32_t (*LogFunction)(char* buffer, int32_t size);

/* A control export of the fake decoder, which the plugin has loaded. */
static AnyFunction Control(const char* name) {
  HMODULE decoder = GetModuleHandleA("QS71Tarnix.dll");
  AnyFunction function = decoder == NULL ? NULL : (AnyFunction)GetProcAddress(decoder, name);
  if (function == NULL) {
    printf("host: the fake decoder has no %s\n", name);
    ExitProcess(2);
  }
  return function;
}

/* The calls that reach the decoder, one a line; a line ending in '*' only
 * begins so (the rest is an address of the plugin's). */
static const char* const kDecoderCalls[] = {
    "QS71_Vexo_GetPort(&0)",
    "QS71_Vexo_SetStreamOpenMode(0, 0)",
    "QS71_Vexo_OpenStream(0, null, 0, 100)",
    "QS71_Vexo_RegisterDrawFun(0, 0x*",
    "QS71_Vexo_SetDisplayCallBackEx(0, 0x*",
    "QS71_Vexo_SetDisplayBuf(0, 20)",
    "QS71_Vexo_Play(0, 0x7700)",
    "QS71_Vexo_Pause(0, 1)",
    "QS71_Vexo_GetLastError(0)",
    "QS71_Vexo_SetDisplayCallBackEx(0, null, null)",
    "QS71_Vexo_Stop(0)",
    "QS71_Vexo_CloseStream(0)",
    "QS71_Vexo_FreePort(0)",
};

static int LogMatches(const char* log) {
  size_t i;
  for (i = 0; i < sizeof kDecoderCalls / sizeof kDecoderCalls[0]; ++i) {
    const char* expected = kDecoderCalls[i];
    size_t length = strlen(expected);
    const char* end = strchr(log, '\n');
    if (end == NULL) {
      return 0;
    }
    if (expected[length - 1] == '*') {
      if (strncmp(log, expected, length - 1) != 0) {
        return 0;
      }
    } else if ((size_t)(end - log) != length || strncmp(log, expected, length) != 0) {
      return 0;
    }
    log = end + 1;
  }
  return *log == '\0';
}

int main(void) {
  PlayHandle* handle;
  char log[2048];

  EXPECT_EQ(Play_Init(), 0);
  handle = Play_GetPlayHandle();
  if (handle == NULL) {
    printf("host: Play_GetPlayHandle gave no handle\n");
    return 1;
  }
  EXPECT_EQ(Play_GetLastError(handle), 0);
  ((void (*)(void))Control("Fake_Reset"))();

  /* No decoder port before a stream is open. */
  EXPECT_EQ(Play_Stop(handle), -1);
  EXPECT_EQ(Play_GetLastError(handle), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Play_GetLastError(handle), 0);

  EXPECT_EQ(Play_OpenStream(handle, NULL, 0, 100), 0);
  EXPECT_EQ(Play_Play(handle, (PlayWindow)0x7700), 0);
  /* The decoder refuses the pause with its error 2: not in this state. */
  ((ReturnsFunction)Control("Fake_Returns"))("QS71_Vexo_Pause", 0);
  ((SetLastErrorFunction)Control("Fake_SetLastError"))(2);
  EXPECT_EQ(Play_Pause(handle, 1), -1);
  EXPECT_EQ(Play_GetLastError(handle), PLAY_ERR_DECODER_WRONG_ORDER);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_GetLastError(NULL), -1);

  ((LogFunction)Control("Fake_Log"))(log, (int32_t)sizeof log);
  if (!LogMatches(log)) {
    printf("host: the decoder saw\n%s", log);
    failures++;
  }
  EXPECT_EQ(Play_Fini(), 0);
  if (failures != 0) {
    return 1;
  }
  printf("host: ok\n");
  return 0;
}
