/* Plays a live stream pushed block by block into a window the caller owns.
 * The blocks come from standard input here, where a host would take them
 * from the network as they arrive.
 *
 *   live_stream WINDOW-ID < stream.ts
 */
#define _POSIX_C_SOURCE 200809L
#include <playplugin.h>
#include <qs71_linux.h> /* the decoder's error numbers */
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Decoder error n reaches the host as 8000 + n. */
#define BUFFER_FULL (8000 + QS71_ERR_BUFFER_FULL)

static void Nap(long ms) {
  struct timespec pause = {0, ms * 1000 * 1000};
  nanosleep(&pause, NULL);
}

/* Runs on the decoder's display thread after each picture painted. */
static void PLAYPLUGIN_CALL OnDraw(int32_t port, void* drawValue, void* user) {
  (void)port;
  (void)drawValue;
  atomic_fetch_add((atomic_long*)user, 1);
}

/* A full source buffer refuses the whole block: offer it again shortly. */
static int Push(PlayHandle* handle, const unsigned char* block, size_t size) {
  while (Play_InputStreamData(handle, block, (int64_t)size) != 0) {
    int error = Play_GetLastError(handle);
    if (error != BUFFER_FULL) return error;
    Nap(5);
  }
  return 0;
}

/* Feeds the whole input, then lets the decoder use up what it holds. */
static int PushAll(PlayHandle* handle, FILE* input) {
  unsigned char block[8192];
  size_t got;
  while ((got = fread(block, 1, sizeof block, input)) > 0) {
    int error = Push(handle, block, got);
    if (error != 0) return error;
  }
  while (Play_GetSourceBufferRemain(handle) > 0) Nap(20);
  Nap(500); /* the last decoded pictures are still being shown */
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: live_stream WINDOW-ID < STREAM\n");
    return 2;
  }
  PlayWindow window = (PlayWindow)(uintptr_t)strtoul(argv[1], NULL, 0);
  static atomic_long shown;
  Play_Init();
  PlayHandle* handle = Play_GetPlayHandle();
  int error;
  if (Play_OpenStream(handle, NULL, 0, 512 * 1024) == 0 &&
      Play_SetDrawCallback(handle, OnDraw, &shown) == 0 && Play_Play(handle, window) == 0) {
    error = PushAll(handle, stdin);
  } else {
    error = Play_GetLastError(handle);
  }
  Play_Stop(handle);
  printf("live_stream: %ld pictures shown, plugin error %d\n", atomic_load(&shown), error);
  Play_FreePlayHandle(handle);
  Play_Fini();
  return error == 0 ? 0 : 1;
}
