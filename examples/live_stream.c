/* Plays a live stream into a window the caller owns, pushing it block by
 * block as a host does with data from the network (here: standard input).
 *
 *   live_stream WINDOW-ID < stream.ts
 */
#define _POSIX_C_SOURCE 200809L
#include <playplugin.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void Nap(long ms) {
  struct timespec pause = {0, ms * 1000 * 1000};
  nanosleep(&pause, NULL);
}

/* Runs on the decoder's display thread after each picture: keep it short. */
static void PLAYPLUGIN_CALL OnDraw(int32_t port, void* drawValue, void* user) {
  (void)port;
  (void)drawValue;
  atomic_fetch_add((atomic_long*)user, 1);
}

/* Pushes the whole input. A full source buffer refuses a block whole, so
 * the same block is offered again a little later. */
static int PushAll(PlayHandle* handle, FILE* input) {
  unsigned char block[8192];
  size_t got;
  while ((got = fread(block, 1, sizeof block, input)) > 0) {
    while (Play_InputStreamData(handle, block, (int64_t)got) != 0) {
      int error = Play_GetLastError(handle);
      if (error != PLAY_ERR_DECODER_BUFFER_FULL) return error;
      Nap(5);
    }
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
  printf("live_stream: %ld pictures shown, plugin error %d (%s)\n", atomic_load(&shown), error,
         PlayErrorText(error));
  Play_FreePlayHandle(handle);
  Play_Fini();
  return error == 0 ? 0 : 1;
}
