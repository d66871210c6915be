/* Plays a recorded file into a window the caller owns, waits for the end of
 * the file, takes a JPEG snapshot of the last picture and stops. With no
 * arguments it only starts and stops the plugin, showing that it loads.
 *
 *   play_file FILE WINDOW-ID [SNAPSHOT-FOLDER]
 */
#define _POSIX_C_SOURCE 200809L
#include <playplugin.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Runs on the decoder's display thread: it only notes the end and returns. */
static void PLAYPLUGIN_CALL OnFileEnd(int32_t port, void* user) {
  (void)port;
  atomic_store((atomic_int*)user, 1);
}

/* Mode 0 shots call back on the thread that asked for them. */
static void PLAYPLUGIN_CALL OnShot(int32_t port, const char* fileName, int32_t result,
                                   const SnapShotParam* param, void* user) {
  (void)port;
  (void)param;
  (void)user;
  printf("snapshot %s: %s\n", fileName, result == 0 ? "written" : "failed");
}

static int PlayFile(PlayHandle* handle, const char* file, PlayWindow window, const char* folder) {
  static atomic_int ended;
  if (Play_OpenFile(handle, file) != 0) return Play_GetLastError(handle);
  if (Play_SetFileEndCallback(handle, OnFileEnd, &ended) != 0 || Play_Play(handle, window) != 0) {
    int error = Play_GetLastError(handle);
    Play_Stop(handle);
    return error;
  }
  struct timespec tick = {0, 50 * 1000 * 1000};
  while (!atomic_load(&ended)) nanosleep(&tick, NULL);

  SnapShotParam shot = {0}; /* format 0 JPEG, mode 0: one shot now */
  snprintf(shot.folder, sizeof shot.folder, "%s", folder);
  snprintf(shot.prefix, sizeof shot.prefix, "last");
  int error = Play_StartSnapShot(handle, &shot, OnShot, NULL) == 0 ? 0 : Play_GetLastError(handle);
  Play_Stop(handle);
  return error;
}

int main(int argc, char** argv) {
  Play_Init();
  PlayHandle* handle = Play_GetPlayHandle();
  int error = handle == NULL ? -1 : Play_GetLastError(handle);
  if (error == 0 && argc >= 3) {
    PlayWindow window = (PlayWindow)(uintptr_t)strtoul(argv[2], NULL, 0);
    error = PlayFile(handle, argv[1], window, argc > 3 ? argv[3] : "");
  } else if (error == 0) {
    printf("plugin loaded; usage: play_file FILE WINDOW-ID [SNAPSHOT-FOLDER]\n");
  }
  if (error != 0) fprintf(stderr, "play_file: plugin error %d (%s)\n", error, PlayErrorText(error));
  Play_FreePlayHandle(handle);
  Play_Fini();
  return error == 0 ? 0 : 1;
}
