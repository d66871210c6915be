/*
 * playplugin.h - the flat C interface of the video playback plugin.
 *
 * A host loads the plugin and drives it through the Play_* functions below.
 * Each picture gets a PlayHandle from Play_GetPlayHandle; the handle binds one
 * decoder port to the host's windows, callbacks and settings and is given back
 * with Play_FreePlayHandle.
 *
 * Results: 32-bit results are 0 for success and -1 for failure unless a
 * function says otherwise. A failure records a plugin error code for the
 * calling thread, which Play_GetLastError reads back (and resets) on that same
 * thread. A null handle and a state that does not fit the operation (not
 * playing, not a file) are refused without recording anything.
 *
 * Threads: every function may be called from any host thread and several
 * threads may call at once; the operations of one handle come from one thread
 * at a time. Host callbacks run on the plugin's or the decoder's threads, as
 * each setter says. Play_Fini is called only when no other call runs.
 *
 * Widths: sizes, lengths, frame numbers, times and counts are 64-bit; the
 * decoder works in 32 bits, so inputs are cut to their low 32 bits and results
 * are widened with a zero high half. Window handles and user values are
 * pointer-sized (exactly 32 bits in the 32-bit Windows build).
 *
 * Error codes: 8001 argument refused, 8034 no decoder port bound, 8037 not
 * supported; decoder error n arrives as 8000 + n for n in 0..33, 8099 for 99,
 * and unchanged otherwise.
 */
#ifndef PLAYPLUGIN_H
#define PLAYPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "playplugin_version.h"

/* Calling convention of every export and every host callback. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLAYPLUGIN_CALL __stdcall
#else
#define PLAYPLUGIN_CALL
#endif

/* PLAYPLUGIN_BUILD while the library itself is compiled, PLAYPLUGIN_STATIC
 * when it is linked statically; a host that loads the DLL defines neither. */
#if defined(_WIN32)
#if defined(PLAYPLUGIN_BUILD)
#define PLAYPLUGIN_API __declspec(dllexport)
#elif defined(PLAYPLUGIN_STATIC)
#define PLAYPLUGIN_API
#else
#define PLAYPLUGIN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define PLAYPLUGIN_API __attribute__((visibility("default")))
#else
#define PLAYPLUGIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The per-picture context; opaque to the host. */
typedef struct PlayHandle PlayHandle;

/* A window: an HWND on Windows, an X11 Window id cast to this type on Linux. */
typedef void *PlayWindow;

/* Plugin error codes. */
#define PLAY_ERR_ARGUMENT 8001
#define PLAY_ERR_NO_PORT 8034
#define PLAY_ERR_NOT_SUPPORTED 8037

/* Decoder error n as Play_GetLastError gives it: 8000 + n for n in 0..33,
 * 8099 for 99, n itself for every other number. */
#define PLAY_ERR_DECODER(n) \
  ((((n) >= 0 && (n) <= 33) || (n) == 99) ? 8000 + (n) : (n))

/* The decoder errors a host acts on, as the decoder library of this package
 * numbers them (qs71_linux.h on Linux):
 *   WRONG_ORDER     not in this state (not open, not playing)
 *   CANNOT_OPEN     the file cannot be opened or read, or is not a file
 *   NO_VIDEO        the media has no video stream
 *   INDEX_NOT_READY the file index is not built yet (reverse play, step back)
 *   BUFFER_FULL     the source buffer cannot take the block: offer it again
 *   VOLUME          a volume beyond the decoder's range
 *   FILE_ONLY       an operation of files on a stream
 *   NOT_SUPPORTED   not supported by the decoder
 *   UNKNOWN_FORMAT  the container or codec is not known
 *   NO_PICTURE      nothing has been displayed yet
 *   SEEK            the position cannot be reached
 *   DISPLAY         the window cannot be painted (it does not exist)
 *   WRITE_FILE      a picture file was not written whole
 *   LIMIT           beyond a limit (picture size, streams, memory) */
#define PLAY_ERR_DECODER_WRONG_ORDER 8002
#define PLAY_ERR_DECODER_CANNOT_OPEN 8007
#define PLAY_ERR_DECODER_NO_VIDEO 8009
#define PLAY_ERR_DECODER_INDEX_NOT_READY 8010
#define PLAY_ERR_DECODER_BUFFER_FULL 8011
#define PLAY_ERR_DECODER_VOLUME 8013
#define PLAY_ERR_DECODER_FILE_ONLY 8014
#define PLAY_ERR_DECODER_NOT_SUPPORTED 8016
#define PLAY_ERR_DECODER_UNKNOWN_FORMAT 8017
#define PLAY_ERR_DECODER_NO_PICTURE 8018
#define PLAY_ERR_DECODER_SEEK 8020
#define PLAY_ERR_DECODER_DISPLAY 8022
#define PLAY_ERR_DECODER_WRITE_FILE 8024
#define PLAY_ERR_DECODER_LIMIT 8026

/* Capability flags, numbered 0 to 17 in memory order. */
#define PLAY_ABILITY_FLAGS 18
typedef struct PluginAbility {
  int32_t flag[PLAY_ABILITY_FLAGS];
} PluginAbility;

/* A region of the picture as fractions of its width and height. */
typedef struct DisplayZoomParam {
  float left;
  float top;
  float width; /* fraction, factor or divisor, by the way chosen below */
  float height;
  uint8_t relative; /* nonzero: relative to the region shown now */
  uint8_t absolute; /* nonzero: absolute; tested before relative */
  uint8_t padding[2];
} DisplayZoomParam;

/* A snapshot job. mode 0 and 3: one shot at once on the calling thread;
 * 1: count shots intervalMs apart on a worker thread; 2: one shot from each
 * of the next count displayed frames, on the decoder's display thread. */
#define PLAY_SNAP_PATH_BYTES 260
typedef struct SnapShotParam {
  int32_t reserved0;
  int32_t reserved1;
  int32_t reserved2;
  int32_t format;      /* 0 JPEG, anything else BMP */
  int32_t jpegQuality; /* mode 2 only, clamped to 0..100 */
  uint32_t mode;
  int32_t count;
  uint32_t intervalMs;
  char folder[PLAY_SNAP_PATH_BYTES]; /* zero-terminated; empty: current dir */
  char prefix[PLAY_SNAP_PATH_BYTES]; /* zero-terminated start of each name */
} SnapShotParam;

/* Copy of the decoder's frame information given to the decoded-data
 * callback; valid only during the call. */
typedef struct DecodeFrameInfo {
  int32_t width;
  int32_t height;
  int32_t stamp;     /* time stamp of the frame in milliseconds */
  int32_t frameType; /* the decoder's frame type number */
} DecodeFrameInfo;

/* Host callbacks. The first argument is always 0; user is the host's value. */
typedef void(PLAYPLUGIN_CALL *PlayDrawCallback)(int32_t port, void *drawValue,
                                                void *user);
typedef void(PLAYPLUGIN_CALL *PlayFileEndCallback)(int32_t port, void *user);
typedef void(PLAYPLUGIN_CALL *PlayEncTypeChangeCallback)(int32_t port,
                                                         void *user);
typedef void(PLAYPLUGIN_CALL *PlayDecodeDataCallback)(
    int32_t port, const uint8_t *data, int32_t size,
    const DecodeFrameInfo *info, void *user);
typedef void(PLAYPLUGIN_CALL *PlayZoomDrawCallback)(int32_t port,
                                                    void *drawValue,
                                                    void *user);
/* result: 0 success, else a system error code, -1, or a decoder number. */
typedef void(PLAYPLUGIN_CALL *PlaySnapShotCallback)(int32_t port,
                                                    const char *fileName,
                                                    int32_t result,
                                                    const SnapShotParam *param,
                                                    void *user);

/* ---- Plugin-wide ------------------------------------------------------- */

/* Starts the render library. Returns 0. Any thread. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Init(void);
/* Clears the error registry and releases the render library. Returns 0.
 * Only while no other plugin call runs. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fini(void);
/* The calling thread's last error code, or 0; reading resets it. The argument
 * is only tested against null (-1). Any thread, for its own errors. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetLastError(PlayHandle *handle);
/* Fills flags 0-5 and 7-17 with 1, leaves flag 6 as it is. Returns 0;
 * a null record records 8001 and returns -1. Any thread. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_GetPluginAbility(PluginAbility *ability);

/* Fisheye correction is not supported: each records 8037 and returns -1. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_Enable(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_Disable(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetCallBack(PlayHandle *handle,
                                                            intptr_t arg1,
                                                            intptr_t arg2,
                                                            intptr_t arg3);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_GetSubPort(PlayHandle *handle,
                                                           intptr_t arg1,
                                                           intptr_t arg2,
                                                           intptr_t arg3);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_DelSubPort(PlayHandle *handle,
                                                           intptr_t arg1);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetParam(PlayHandle *handle,
                                                         intptr_t arg1,
                                                         intptr_t arg2);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetWnd(PlayHandle *handle,
                                                       intptr_t arg1,
                                                       intptr_t arg2);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_GetParam(PlayHandle *handle,
                                                         intptr_t arg1,
                                                         intptr_t arg2);

/* ---- Handles ----------------------------------------------------------- */

/* A new handle without a decoder port, or null when out of memory. */
PLAYPLUGIN_API PlayHandle *PLAYPLUGIN_CALL Play_GetPlayHandle(void);
/* Frees the handle and its port. Returns 0 (also for null). Leave digital
 * zoom, stop snapshots and stop playback first. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FreePlayHandle(PlayHandle *handle);

/* ---- Opening and feeding ----------------------------------------------- */

/* Stream open mode for the next opening: 1 paced by time stamps, other
 * values real time. Never fails on a handle. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetStreamOpenMode(PlayHandle *handle, int32_t mode);
/* Number of display buffers; stored for later openings even on failure. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDisplayBuf(PlayHandle *handle,
                                                          int32_t count);
/* Opens a live stream with a source buffer of bufferSize bytes. The two
 * reserved arguments are ignored. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenStream(PlayHandle *handle,
                                                       void *reserved1,
                                                       int32_t reserved2,
                                                       int64_t bufferSize);
/* Opens a recorded file; playback queries answer from here on. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenFile(PlayHandle *handle,
                                                     const char *fileName);
/* Feeds one block of stream data; only while playing. A refused block is not
 * kept: the host may send it again. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_InputStreamData(PlayHandle *handle,
                                                            const void *data,
                                                            int64_t length);
/* Buffer queries: the decoder's values, 0 without a port. */
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetSourceBufferRemain(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetBufferValue(PlayHandle *handle,
                                                            int32_t type);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetSpecialData(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetSpecialDataEx(PlayHandle *handle);
/* Empties the stream's source buffer; streams only. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_ResetSourceBuffer(PlayHandle *handle);

/* ---- Playback control -------------------------------------------------- */

/* Plays the opened media into hWnd (remembered also when this fails). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Play(PlayHandle *handle,
                                                 PlayWindow hWnd);
/* Stops and closes the media; the port stays bound. Returns 0 even when the
 * decoder failed (its error is recorded). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Stop(PlayHandle *handle);
/* Pauses (nonzero) or resumes (0); only the low 8 bits of pause count. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Pause(PlayHandle *handle,
                                                  int32_t pause);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fast(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Slow(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OneByOne(PlayHandle *handle);
/* One frame back; files only, once their index is built. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_FileOneByOneBack(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ReversePlay(PlayHandle *handle);
/* Paints the current picture again, in the zoom window too. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_RefreshPlay(PlayHandle *handle);

/* ---- File position and queries (files only unless said) --------------- */

/* Position as a fraction on the decoder's scale; -1.0 for a null handle. */
PLAYPLUGIN_API float PLAYPLUGIN_CALL Play_GetFilePlayPos(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFilePlayPos(PlayHandle *handle,
                                                           float pos);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFileTime(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFileTotalFrames(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFilePlayedFrames(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFilePlayedTime(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFileCurrentFrame(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetFileCurrentFrame(PlayHandle *handle, int64_t frame);
/* Streams and files. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetPlayedTimeEx(PlayHandle *handle,
                                                            int64_t time);
/* Streams and files. */
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetCurrentFrameRate(PlayHandle *handle);

/* ---- Picture and sound ------------------------------------------------- */

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetPictureSize(PlayHandle *handle,
                                                           int32_t *width,
                                                           int32_t *height);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetColorParam(PlayHandle *handle,
                                                          int32_t *colour1,
                                                          int32_t *colour2,
                                                          int32_t *colour3,
                                                          int32_t *colour4);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetColorParam(PlayHandle *handle,
                                                          int32_t colour1,
                                                          int32_t colour2,
                                                          int32_t colour3,
                                                          int32_t colour4);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ThrowBFrameNum(PlayHandle *handle,
                                                           int32_t count);
/* Exclusive sound of this handle's port. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySound(PlayHandle *handle);
/* Stops the exclusive sound, whichever port plays it. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSound(PlayHandle *handle);
/* Shared sound: several ports mixed. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySoundShare(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSoundShare(PlayHandle *handle);
/* 1 while this handle's sound is on, else 0. */
PLAYPLUGIN_API unsigned char PLAYPLUGIN_CALL
Play_GetSoundStatus(PlayHandle *handle);
/* Volume on 0..100, or -1. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetVolume(PlayHandle *handle);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetVolume(PlayHandle *handle,
                                                      int32_t volume);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_AdjustWaveAudio(PlayHandle *handle, int32_t coefficient);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDDrawDevice(PlayHandle *handle,
                                                           int32_t device);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetSecretKey(PlayHandle *handle,
                                                         int32_t keyType,
                                                         const char *key,
                                                         int32_t keyLength);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDecodeFrameType(PlayHandle *handle, int32_t frameType);

/* ---- Callbacks (called on the decoder's threads) ----------------------- */

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDrawCallback(PlayHandle *handle, PlayDrawCallback callback, void *user);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileEndCallback(
    PlayHandle *handle, PlayFileEndCallback callback, void *user);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetEncTypeChangeCallBack(
    PlayHandle *handle, PlayEncTypeChangeCallback callback, void *user);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeDataCallBack(
    PlayHandle *handle, PlayDecodeDataCallback callback, void *user);

/* ---- Digital zoom and display region ----------------------------------- */

/* Draws every displayed frame also into hZoomWnd; callback runs on the
 * render library's thread after each zoom frame. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_EnterDigitalZoom(PlayHandle *handle, PlayWindow hZoomWnd,
                      PlayZoomDrawCallback callback, void *user);
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_LeaveDigitalZoom(PlayHandle *handle);
/* Chooses the region of the picture that the play window shows. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDisplayZoom(PlayHandle *handle, const DisplayZoomParam *param);

/* ---- Snapshots --------------------------------------------------------- */

/* Starts a snapshot job; the record is copied. The callback runs on the
 * thread that takes each shot. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_StartSnapShot(PlayHandle *handle, const SnapShotParam *param,
                   PlaySnapShotCallback callback, void *user);
/* Ends a snapshot job and waits for its worker. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSnapShot(PlayHandle *handle);

#if !defined(_WIN32)
/* Debug lines are discarded unless the process installs a sink; on Windows
 * they go to OutputDebugString. The sink is called on the thread that writes
 * the line; a null sink removes it, and once this returns the previous sink
 * is no longer called. */
typedef void (*ZPX_DebugSink)(const char *line, void *context);
PLAYPLUGIN_API void ZPX_SetDebugSink(ZPX_DebugSink sink, void *context);
#endif

/* ---- Record layout checks ---------------------------------------------- */

#if defined(__cplusplus)
#define PLAYPLUGIN_CHECK(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PLAYPLUGIN_CHECK(cond, name) _Static_assert(cond, #name)
#else
#define PLAYPLUGIN_CHECK(cond, name) \
  typedef char playplugin_check_##name[(cond) ? 1 : -1]
#endif

PLAYPLUGIN_CHECK(sizeof(PluginAbility) == 72, ability_size);
PLAYPLUGIN_CHECK(sizeof(DisplayZoomParam) == 20, zoom_size);
PLAYPLUGIN_CHECK(offsetof(DisplayZoomParam, height) == 12, zoom_height);
PLAYPLUGIN_CHECK(offsetof(DisplayZoomParam, relative) == 16, zoom_relative);
PLAYPLUGIN_CHECK(offsetof(DisplayZoomParam, absolute) == 17, zoom_absolute);
PLAYPLUGIN_CHECK(sizeof(SnapShotParam) == 552, snap_size);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, format) == 12, snap_format);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, jpegQuality) == 16, snap_quality);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, mode) == 20, snap_mode);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, count) == 24, snap_count);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, intervalMs) == 28, snap_interval);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, folder) == 32, snap_folder);
PLAYPLUGIN_CHECK(offsetof(SnapShotParam, prefix) == 292, snap_prefix);
PLAYPLUGIN_CHECK(sizeof(DecodeFrameInfo) == 16, frame_info_size);
PLAYPLUGIN_CHECK(sizeof(PlayWindow) == sizeof(void *), window_width);

#ifdef __cplusplus
}
#endif

#endif /* PLAYPLUGIN_H */
