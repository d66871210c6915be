/*
 * playplugin.h - the flat C interface of the video playback plugin.
 *
 * A host loads the plugin and drives it through the Play_* functions below.
 * Each picture gets a PlayHandle from Play_GetPlayHandle; the handle binds one
 * decoder port to the host's windows, callbacks and settings and is given back
 * with Play_FreePlayHandle. A host calls Play_Init once, then for each picture
 * opens a stream or a file, plays it into a window, controls it and tears it
 * down in this order: Play_LeaveDigitalZoom (while still playing),
 * Play_StopSnapShot, Play_Stop, Play_FreePlayHandle. Play_Fini ends the
 * plugin.
 *
 * Results: 32-bit results are 0 for success and -1 for failure, and refused
 * queries answer 0, unless a function says otherwise.
 *
 * Last error: a failure records one plugin error code for the calling thread,
 * not for the handle; Play_GetLastError reads it back and resets it on that
 * same thread. A success never clears it, so read it right after the call
 * that failed. A code recorded inside a host callback belongs to the thread
 * that runs the callback.
 *
 * Tests: a function of a handle makes its tests in this order and stops at
 * the first that refuses. Each comment below names those it makes after the
 * first, as "Needs: port, playing.":
 *   handle   a null handle: the failure value, nothing recorded;
 *   argument a missing pointer or record: PLAY_ERR_ARGUMENT;
 *   port     no decoder port bound (before the first opening, or after an
 *            opening that got none): PLAY_ERR_NO_PORT;
 *   playing  the handle plays: from Play_OpenFile, or from Play_Play for a
 *            stream, until Play_Stop; otherwise the failure value, nothing
 *            recorded. "file" and "stream" test the kind of the last
 *            opening the same way;
 *   decoder  the decoder refuses the call: its error number n is recorded as
 *            PLAY_ERR_DECODER(n) and the failure value returned.
 *
 * Threads: every function may be called from any host thread and several
 * threads may call at once; the operations of one handle come from one thread
 * at a time (a call from inside one of its callbacks counts as one).
 * Play_Init is called once before the others, Play_Fini once at the end
 * while no other call runs. From inside a host callback the host may call
 * every function on the callback's handle except Play_Fini; "Host callbacks"
 * below says which thread runs each callback and what a call from inside one
 * does.
 *
 * Widths: sizes, lengths, frame numbers, times and counts are 64-bit; the
 * decoder works in 32 bits, so inputs are cut to their low 32 bits and results
 * are widened with a zero high half. Window handles and user values are
 * pointer-sized (exactly 32 bits in the 32-bit Windows build).
 *
 * Error codes: PLAY_ERR_ARGUMENT (8001) argument refused, PLAY_ERR_NO_PORT
 * (8034) no decoder port bound, PLAY_ERR_NOT_SUPPORTED (8037) not supported;
 * decoder error n arrives as PLAY_ERR_DECODER(n): 8000 + n for n in 0..33,
 * 8099 for 99, and unchanged otherwise. The decoder's "bad argument" (1) thus
 * arrives as 8001, the number of PLAY_ERR_ARGUMENT. A function that runs out
 * of memory on its way records PLAY_ERR_DECODER_OUT_OF_MEMORY (8006), and
 * one stopped by another failure inside the plugin (most often a thread that
 * could not be started) PLAY_ERR_DECODER_THREAD (8008); it returns its
 * failure value. These are the numbers the decoder library gives for the
 * same failures. PlayErrorText gives a short text for each code.
 *
 * Display (Linux): the libraries paint into windows of the X display named
 * by $DISPLAY, on connections of their own. Without one (DISPLAY unset, no
 * server answering) Play_Init says so in a debug line, Play_Play into a
 * window is refused with PLAY_ERR_DECODER_DISPLAY (a debug line says why)
 * and playing without a window works as ever. A server that goes away while
 * channels play does not end the process: painting stops, a line in
 * FFmpeg's log says so once, and decoding, sound, queries, callbacks and
 * snapshots go on; Play_RefreshPlay, Play_SetDisplayZoom and Play_Play into
 * a window record PLAY_ERR_DECODER_DISPLAY until a server can be reached
 * again, when the next Play_Play or Play_RefreshPlay paints on a new
 * connection. The plugin sets the process's Xlib I/O error handler on first
 * use; the loss of any connection not its own goes on to the handler that
 * was set before (by default Xlib's, which ends the process). A host that
 * sets its own handler afterwards should pass the plugin's connections on
 * by returning from it.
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

/* The per-picture context; opaque to the host. Made by Play_GetPlayHandle,
 * given back with Play_FreePlayHandle and not used after that. */
typedef struct PlayHandle PlayHandle;

/* A window: an HWND on Windows, an X11 Window id cast to this type on Linux.
 * On Linux the plugin opens its own connection to the X display named by
 * $DISPLAY and paints on it, never through the host's connection: give it a
 * window of that display (one the host has not yet flushed to the server is
 * painted once it exists there; see "Display (Linux)" above). A null window
 * decodes and calls back without painting (Linux), and no draw callback
 * comes. */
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
 *   WRONG_ORDER      not in this state (not open, not playing)
 *   NO_SUCH_PORT     no decoder port of that number (as for a callback set
 *                    before the first opening bound one)
 *   CANNOT_OPEN      the file cannot be opened or read, or is not a file
 *   NO_VIDEO         the media has no video stream
 *   INDEX_NOT_READY  the file index is not built yet (reverse play, step back)
 *   BUFFER_FULL      the source buffer cannot take the block: offer it again
 *   SOUND            the sound device cannot be opened
 *   VOLUME           a volume beyond the decoder's range
 *   FILE_ONLY        an operation of files on a stream
 *   NOT_SUPPORTED    not supported by the decoder
 *   UNKNOWN_FORMAT   no media of a known container or codec (also a text
 *                    file, random bytes or an empty file)
 *   NO_PICTURE       nothing has been displayed yet
 *   INIT             the video decoder cannot be started for the media
 *   SEEK             the position cannot be reached
 *   BUFFER_TOO_SMALL a snapshot's picture is larger than its buffer
 *   OUT_OF_MEMORY    memory ran out (in the decoder or in the plugin)
 *   THREAD           a thread could not be started (decoder or plugin)
 *   DISPLAY          the window cannot be painted (it does not exist, or
 *                    there is no X display or its server went away)
 *   ENCODE           a snapshot's picture cannot be encoded
 *   WRITE_FILE       a picture file was not written whole
 *   LIMIT            beyond a limit (picture size, streams, memory) */
#define PLAY_ERR_DECODER_WRONG_ORDER 8002
#define PLAY_ERR_DECODER_NO_SUCH_PORT 8003
#define PLAY_ERR_DECODER_OUT_OF_MEMORY 8006
#define PLAY_ERR_DECODER_CANNOT_OPEN 8007
#define PLAY_ERR_DECODER_THREAD 8008
#define PLAY_ERR_DECODER_NO_VIDEO 8009
#define PLAY_ERR_DECODER_INDEX_NOT_READY 8010
#define PLAY_ERR_DECODER_BUFFER_FULL 8011
#define PLAY_ERR_DECODER_SOUND 8012
#define PLAY_ERR_DECODER_VOLUME 8013
#define PLAY_ERR_DECODER_FILE_ONLY 8014
#define PLAY_ERR_DECODER_NOT_SUPPORTED 8016
#define PLAY_ERR_DECODER_UNKNOWN_FORMAT 8017
#define PLAY_ERR_DECODER_NO_PICTURE 8018
#define PLAY_ERR_DECODER_INIT 8019
#define PLAY_ERR_DECODER_SEEK 8020
#define PLAY_ERR_DECODER_BUFFER_TOO_SMALL 8021
#define PLAY_ERR_DECODER_DISPLAY 8022
#define PLAY_ERR_DECODER_ENCODE 8023
#define PLAY_ERR_DECODER_WRITE_FILE 8024
#define PLAY_ERR_DECODER_LIMIT 8026

/* Storage of the functions the header defines itself: static, and inline
 * where the language has it, so that one a host does not call draws no
 * warning. */
#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define PLAYPLUGIN_INLINE static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define PLAYPLUGIN_INLINE static __inline
#else
#define PLAYPLUGIN_INLINE static
#endif

/* A short English text for an error code as Play_GetLastError gives it:
 * "no error" for 0, a text of its own for each code named above (8001 the
 * plugin's refused argument, which the decoder's bad argument shares), and
 * "unknown error code" for any other. The text is a constant string that
 * stays valid; nothing is recorded. Defined here, not exported by the
 * library: it works without the plugin loaded, on any thread. */
PLAYPLUGIN_INLINE const char *PlayErrorText(int32_t code) {
  switch (code) {
    case 0:
      return "no error";
    case PLAY_ERR_ARGUMENT:
      return "an argument is missing or out of range";
    case PLAY_ERR_NO_PORT:
      return "no decoder port is bound";
    case PLAY_ERR_NOT_SUPPORTED:
      return "not supported by the plugin";
    case PLAY_ERR_DECODER_WRONG_ORDER:
      return "not in this state (not open or not playing)";
    case PLAY_ERR_DECODER_NO_SUCH_PORT:
      return "no such decoder port";
    case PLAY_ERR_DECODER_OUT_OF_MEMORY:
      return "out of memory";
    case PLAY_ERR_DECODER_CANNOT_OPEN:
      return "the file cannot be opened or read";
    case PLAY_ERR_DECODER_THREAD:
      return "a thread could not be started";
    case PLAY_ERR_DECODER_NO_VIDEO:
      return "the media has no video stream";
    case PLAY_ERR_DECODER_INDEX_NOT_READY:
      return "the file index is not built yet";
    case PLAY_ERR_DECODER_BUFFER_FULL:
      return "the source buffer is full";
    case PLAY_ERR_DECODER_SOUND:
      return "the sound device cannot be opened";
    case PLAY_ERR_DECODER_VOLUME:
      return "the volume is out of range";
    case PLAY_ERR_DECODER_FILE_ONLY:
      return "only a file can do this, not a stream";
    case PLAY_ERR_DECODER_NOT_SUPPORTED:
      return "not supported by the decoder";
    case PLAY_ERR_DECODER_UNKNOWN_FORMAT:
      return "unknown media format";
    case PLAY_ERR_DECODER_NO_PICTURE:
      return "no picture has been displayed yet";
    case PLAY_ERR_DECODER_INIT:
      return "the video decoder cannot be started";
    case PLAY_ERR_DECODER_SEEK:
      return "the position cannot be reached";
    case PLAY_ERR_DECODER_BUFFER_TOO_SMALL:
      return "the picture is larger than the buffer";
    case PLAY_ERR_DECODER_DISPLAY:
      return "the window cannot be painted";
    case PLAY_ERR_DECODER_ENCODE:
      return "the picture cannot be encoded";
    case PLAY_ERR_DECODER_WRITE_FILE:
      return "the picture file was not written whole";
    case PLAY_ERR_DECODER_LIMIT:
      return "beyond a limit of the decoder";
    default:
      return "unknown error code";
  }
}

/* Capability flags filled by Play_GetPluginAbility, numbered 0 to 17 in
 * memory order; 1 means "supported". The plugin gives no flag a meaning of
 * its own and reads none: it answers 1 for every flag but 6, which it
 * leaves as the host set it, claiming nothing there (zero the record first
 * to read 0). What a flag's number stands for is the host's own table; no
 * function of the plugin depends on a flag. */
#define PLAY_ABILITY_FLAGS 18
typedef struct PluginAbility {
  int32_t flag[PLAY_ABILITY_FLAGS];
} PluginAbility;

/* A region of the picture for Play_SetDisplayZoom, as fractions of its width
 * and height. absolute: left, top, width and height are fractions of the
 * whole picture; else relative: fractions of the region shown now; else by
 * factors: the width and height shown now are divided by width and height
 * (at most 1), and left and top move back by the new width and height (not
 * below 0); the record's left and top are not read. */
typedef struct DisplayZoomParam {
  float left;
  float top;
  float width; /* fraction, factor or divisor, by the way chosen below */
  float height;
  uint8_t relative; /* nonzero: relative to the region shown now */
  uint8_t absolute; /* nonzero: absolute; tested before relative */
  uint8_t padding[2];
} DisplayZoomParam;

/* A snapshot job for Play_StartSnapShot, which copies it. mode 0 and 3: one
 * shot of the picture shown now, taken on the calling thread before the
 * start returns; the two modes do the same (count and intervalMs are not
 * read), and the callback's record keeps the mode given. 1: count shots of
 * the picture shown now on a worker thread, waiting intervalMs milliseconds
 * after each but the last. 2: one shot from each of the next count
 * displayed frames, on the decoder's display thread. In modes 1 and 2 a
 * count of 0 or below takes nothing. Each shot is written to
 * folder/prefix_THREAD_HANDLE_SECONDSSEQUENCE.jpg (or .bmp): the thread id,
 * the handle address in upper-case hex as wide as a pointer, the calendar
 * seconds and a sequence number of the handle. Missing levels of folder are
 * created; "/" separates them on Windows too. A shot that cannot be written
 * whole fails. */
#define PLAY_SNAP_PATH_BYTES 260
typedef struct SnapShotParam {
  int32_t reserved0; /* the reserved fields are not read */
  int32_t reserved1;
  int32_t reserved2;
  int32_t format; /* 0 JPEG, anything else BMP */
  /* JPEG quality, 0 to 100 (clamped), read in mode 2 only. Modes 0, 1 and
   * 3 encode at the decoder's quality, on Linux one for the whole process:
   * 80 until a mode-2 JPEG shot of any handle sets its own, which stays. */
  int32_t jpegQuality;
  uint32_t mode;
  int32_t count;
  uint32_t intervalMs; /* mode 1 only: the wait after a shot, in ms */
  /* Zero-terminated; one that fills its 260 bytes is cut to 259. */
  char folder[PLAY_SNAP_PATH_BYTES]; /* empty: the current folder */
  char prefix[PLAY_SNAP_PATH_BYTES]; /* the start of each file name */
} SnapShotParam;

/* Copy of the decoder's frame information given to the decoded-data
 * callback; valid only during the call. */
typedef struct DecodeFrameInfo {
  int32_t width;
  int32_t height;
  int32_t stamp;     /* time stamp in ms (on Linux from the media's start) */
  int32_t frameType; /* the decoder's frame type number */
} DecodeFrameInfo;

/*
 * Host callbacks.
 *
 * Which thread runs each one:
 *   draw (Play_SetDrawCallback): the decoder's display thread, after each
 *     picture painted into the play window; also the caller's thread during
 *     Play_RefreshPlay, when the decoder repaints. Only a painted picture
 *     calls it: none with a null window, none while the window does not
 *     exist or no X display can be reached (Linux).
 *   file end (Play_SetFileEndCallback): the decoder's display thread, when
 *     the last picture of the file has been shown.
 *   encoding change (Play_SetEncTypeChangeCallBack): the decoder's decoding
 *     thread, when a stream's codec or picture size changes.
 *   decoded data (Play_SetDecodeDataCallBack): the decoder's decoding thread,
 *     for each decoded frame.
 *   zoom draw (Play_EnterDigitalZoom): inside the zoom drawing, after each
 *     frame drawn into the zoom window: the decoder's display thread, or the
 *     caller's thread during Play_RefreshPlay.
 *   snapshot (Play_StartSnapShot): mode 0 and 3: the calling thread, before
 *     the start returns; mode 1: the handle's snapshot worker; mode 2: the
 *     decoder's display thread.
 *
 * Every callback:
 *   - uses PLAYPLUGIN_CALL (stdcall on 32-bit Windows), gets 0 as its port
 *     and the user value given with it: a callback and its user value are
 *     set together, so a callback never gets another callback's user value;
 *   - gets pointers (data, records, names, drawing values) that are valid
 *     during the call only;
 *   - returns quickly: a slow draw, zoom draw or snapshot callback holds back
 *     the next picture, a slow decoded-data callback holds back decoding.
 *     Long work goes to a thread of the host's own.
 *
 * Calls from inside a callback. No lock of the plugin is held while a host
 * callback runs, and a thread inside a callback never waits for another
 * thread of the handle. So the host may call every function on the
 * callback's handle from inside any of its callbacks, Play_Fini excepted:
 * every call returns a result and none deadlocks. Where a call from a host
 * thread would wait, from inside a callback it does not:
 *   - Play_StopSnapShot ends the job without waiting for the snapshot worker
 *     or for a shot in progress on another thread (that shot's callback may
 *     still be under way when it returns);
 *   - Play_EnterDigitalZoom and Play_LeaveDigitalZoom do not wait for a zoom
 *     drawing in progress on another thread: that drawing frees the old view
 *     when it ends. Both work from the zoom draw callback itself (0, the old
 *     view freed when the drawing ends);
 *   - Play_RefreshPlay skips the zoom view's repaint while another thread
 *     draws it;
 *   - Play_FreePlayHandle returns 0 at once, and no callback of the handle
 *     begins afterwards; one already under way on another thread runs to its
 *     end. The plugin's release thread (one for all handles, while it has
 *     releases to complete) completes the release once the last running
 *     callback and call of the handle has returned: the snapshot job ended,
 *     then the decoder port freed (so no callback of the handle still runs
 *     when the decoder frees what it gave one), a zoom view left in place
 *     freed, the record. Play_Fini completes pending releases first, so user
 *     values may be dropped after it. The handle is not used afterwards, as
 *     after any free.
 * Refused from inside callbacks:
 *   - Play_RefreshPlay from the zoom draw callback (its view is being
 *     painted): -1, nothing recorded;
 *   - Play_RefreshPlay from the draw callback (the play window is being
 *     painted): -1, PLAY_ERR_DECODER_WRONG_ORDER;
 *   - Play_StartSnapShot while another thread's shot, or an earlier series
 *     that has not finished, is in progress: -1, PLAY_ERR_ARGUMENT (from a
 *     host thread outside callbacks the start waits for them instead);
 *   - Play_StartSnapShot while a job of mode 0, 1 or 3 is active, also from
 *     that job's own callback: -1, PLAY_ERR_ARGUMENT, as from any thread. A
 *     series' own callback may stop it and then start a job of any mode;
 *   - a control of the decoder (pause, speed, step, seek, play, an opening,
 *     Play_Stop's own steps) from a callback on the decoder's threads while
 *     another thread stops or closes the handle (Play_Stop, a refused
 *     reopening, Play_FreePlayHandle): that stop waits for the callback to
 *     return, so the control does not wait for it: -1,
 *     PLAY_ERR_DECODER_WRONG_ORDER (Play_Stop itself returns 0). Queries
 *     and Play_RefreshPlay are answered as at any time;
 *   - Play_Play from a callback on the decoder's threads after Play_Stop of
 *     the same handle in that callback: the stopped playback ends when the
 *     callback returns, so a new one cannot start before: -1,
 *     PLAY_ERR_DECODER_WRONG_ORDER, and the medium is closed as after any
 *     failed Play_Play. Open and play from a host thread instead.
 */

/* Draw: after a picture was painted into the play window; never for one
 * not painted (a null window). drawValue is the decoder's drawing value for
 * that window. */
typedef void(PLAYPLUGIN_CALL *PlayDrawCallback)(int32_t port, void *drawValue,
                                                void *user);
/* File end: the last picture of the file has been shown. */
typedef void(PLAYPLUGIN_CALL *PlayFileEndCallback)(int32_t port, void *user);
/* Encoding change: a stream's codec or picture size has changed. */
typedef void(PLAYPLUGIN_CALL *PlayEncTypeChangeCallback)(int32_t port,
                                                         void *user);
/* Decoded data: one decoded frame, size bytes at data (planar YV12 on Linux),
 * and a copy of its frame information; both valid during the call only. */
typedef void(PLAYPLUGIN_CALL *PlayDecodeDataCallback)(
    int32_t port, const uint8_t *data, int32_t size,
    const DecodeFrameInfo *info, void *user);
/* Zoom draw: after a frame was drawn into the zoom window. drawValue is the
 * render library's drawing value (on Linux a RendixDrawInfo pointer, from
 * rendix_x11.h: Xlib may draw on the picture through it). */
typedef void(PLAYPLUGIN_CALL *PlayZoomDrawCallback)(int32_t port,
                                                    void *drawValue,
                                                    void *user);
/* Snapshot: one shot taken. fileName is its file; param is the job's record
 * (in mode 2 its count is the number of shots left). result: 0 written; on
 * failure, in mode 0, 1 and 3 a system error code when the file could not be
 * written, else -1; in mode 2 the decoder's own error number n (24 for a file
 * not written whole), also recorded as PLAY_ERR_DECODER(n) for the display
 * thread when the conversion failed. */
typedef void(PLAYPLUGIN_CALL *PlaySnapShotCallback)(int32_t port,
                                                    const char *fileName,
                                                    int32_t result,
                                                    const SnapShotParam *param,
                                                    void *user);

/* ---- Plugin-wide ----------------------------------------------------------
 * Any host thread; Play_Init and Play_Fini as they say. The others may also
 * be called from inside callbacks. */

/* Starts the render library. Returns 0, also when the render library does
 * not start: nothing is recorded, a debug line "DRAW_Init err:%d" gives its
 * error (on Linux 4: no X display). Once, before any other call; so never
 * from inside a callback. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Init(void);
/* Completes the releases of handles freed from inside callbacks (waiting for
 * them), clears the error registry and releases the render library. Returns
 * 0. Once the handles are freed, while no other call and no callback runs:
 * never from inside a callback. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fini(void);
/* The calling thread's last error code, or 0; reading resets it to 0. The
 * argument is only tested against null: null returns -1 and resets nothing.
 * Inside a callback it reads the callback thread's own code. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetLastError(PlayHandle *handle);
/* Fills flags 0-5 and 7-17 with 1 and leaves flag 6 as it is. Returns 0; a
 * null record records PLAY_ERR_ARGUMENT and returns -1. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_GetPluginAbility(PluginAbility *ability);

/* Fisheye correction is not supported: each Play_FEC_ function records
 * PLAY_ERR_NOT_SUPPORTED and returns -1, whatever its arguments (a null
 * handle too). */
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

/* ---- Handles --------------------------------------------------------------
 * Any host thread; also from inside callbacks. */

/* A new handle without a decoder port (the first opening binds one), or null
 * when out of memory. Records nothing. */
PLAYPLUGIN_API PlayHandle *PLAYPLUGIN_CALL Play_GetPlayHandle(void);
/* Gives the handle back: ends its snapshot job, waits until no callback of
 * the handle runs, frees its decoder port (no decoder callback reaches the
 * handle afterwards), frees a zoom view left in place with its surface, then
 * the record. Returns 0, also for null. A handle lives while the host holds
 * it or any thread runs the plugin's code for it (an export, a callback);
 * there is no limit on how many threads do at once. From a host thread
 * outside callbacks it waits for the snapshot worker, a shot in progress and
 * the callbacks running, and returns with the release done. From inside
 * any callback of the handle it returns 0 at once and the release completes
 * later (see "Host callbacks"). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FreePlayHandle(PlayHandle *handle);

/* ---- Opening and feeding --------------------------------------------------
 * Any host thread; also from inside callbacks. */

/* The stream open mode for the next Play_OpenStream: 1 paces the stream by
 * its time stamps, any other value plays it in real time. Returns 0 (-1 for
 * a null handle); needs no port and records nothing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetStreamOpenMode(PlayHandle *handle, int32_t mode);
/* The number of display buffers: stored for every later opening, also when
 * this call fails, and sent to the decoder at once. Needs: port. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDisplayBuf(PlayHandle *handle,
                                                          int32_t count);
/* Opens a live stream, whose data the host pushes with Play_InputStreamData,
 * with a source buffer of bufferSize bytes; the reserved arguments are
 * ignored. Binds a decoder port first: the one bound, or a new one (none
 * free, or the stream open mode refused: PLAY_ERR_NO_PORT). A refused opening
 * closes the stream and records the decoder's error (PLAY_ERR_DECODER_LIMIT
 * beyond 64 MiB on Linux); the port stays bound. On success zoom drawing and
 * an armed mode-2 snapshot are switched off; Play_Play starts the playback. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenStream(PlayHandle *handle,
                                                       void *reserved1,
                                                       int32_t reserved2,
                                                       int64_t bufferSize);
/* Opens a recorded file, binding a port as Play_OpenStream does. A refused
 * opening closes the file and records the decoder's error (on Linux
 * PLAY_ERR_DECODER_CANNOT_OPEN for a name that is not a local regular file
 * or a file that cannot be read, PLAY_ERR_DECODER_UNKNOWN_FORMAT for a file
 * that holds no media of a known container (a text file, random bytes, an
 * empty file), PLAY_ERR_DECODER_NOT_SUPPORTED for a playlist or another
 * container not played here, PLAY_ERR_DECODER_NO_VIDEO,
 * PLAY_ERR_DECODER_LIMIT). On success the file end callback is registered,
 * zoom drawing and an armed mode-2 snapshot are switched off, and the handle
 * counts as playing from here on: the file queries answer, and Play_Play
 * paints into a window. The file's index is built in the background
 * (stepping back waits for it). A file whose index cannot be built (its
 * thread not started, or memory run out while building it) plays forward
 * without one: what needs the index is refused as before it was built,
 * until the file is closed. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenFile(PlayHandle *handle,
                                                     const char *fileName);
/* Pushes one block of stream data. Needs: port, playing. A block is taken
 * whole or refused whole, never waited for; a refused block is not kept: for
 * PLAY_ERR_DECODER_BUFFER_FULL the host offers it again a little later. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_InputStreamData(PlayHandle *handle,
                                                            const void *data,
                                                            int64_t length);
/* Buffer queries: Play_GetSourceBufferRemain, Play_GetBufferValue (of type),
 * Play_GetSpecialData and Play_GetSpecialDataEx (the same value) pass on the
 * decoder's values, playing or not (on Linux as qs71_linux.h says: bytes or
 * frames waiting, and for Play_GetSpecialData the time of the picture shown
 * now in milliseconds, as Play_GetFilePlayedTime gives it). Needs: port (0
 * with PLAY_ERR_NO_PORT); 0 for a null handle. */
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetSourceBufferRemain(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetBufferValue(PlayHandle *handle,
                                                            int32_t type);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetSpecialData(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetSpecialDataEx(PlayHandle *handle);
/* Empties a stream's source buffer, playing or not. Needs: port, stream. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_ResetSourceBuffer(PlayHandle *handle);

/* ---- Playback control -----------------------------------------------------
 * Any host thread; also from inside callbacks (Play_RefreshPlay not from the
 * zoom draw callback). */

/* Plays the opened media into hWnd, which is remembered also when this fails
 * (resuming a pause plays into it). Needs: port. A refusal closes the media
 * and records the decoder's error. On Linux a window that does not exist yet
 * is painted once it does; a window without an X display to paint it on is
 * refused with PLAY_ERR_DECODER_DISPLAY (null hWnd plays without one, and
 * gets no draw callback), and one whose display connection was lost is
 * painted on a new one. The window is one of $DISPLAY's, painted on the
 * plugin's own connection (see PlayWindow). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Play(PlayHandle *handle,
                                                 PlayWindow hWnd);
/* Stops and closes the media; the port stays bound for the next opening.
 * Needs: port; while not playing it returns 0 and does nothing. Returns 0
 * even when the decoder fails to stop or close (its error is recorded):
 * stopping is the teardown step. Afterwards Play_LeaveDigitalZoom is refused,
 * so leave digital zoom first (else Play_FreePlayHandle frees the view). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Stop(PlayHandle *handle);
/* Pauses (nonzero) or resumes (0); only the low 8 bits of pause count.
 * Resuming plays into the window last given to Play_Play. Needs: port,
 * playing. A refused pause records the decoder's error, keeps the paused
 * state and makes no resume call. While paused with 1, a mode-1 snapshot
 * series waits; other values do not hold it. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Pause(PlayHandle *handle,
                                                  int32_t pause);
/* One step faster on the decoder's speed ladder (on Linux 1/16 to 16 times;
 * beyond it PLAY_ERR_DECODER_LIMIT). Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fast(PlayHandle *handle);
/* One step slower on the same ladder. Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Slow(PlayHandle *handle);
/* Shows the next frame and holds there. Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OneByOne(PlayHandle *handle);
/* Shows the frame before and holds there. Needs: port, playing, file, and its
 * index built (some time after Play_OpenFile); otherwise -1, nothing
 * recorded. On Linux PLAY_ERR_DECODER_SEEK at the first frame. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_FileOneByOneBack(PlayHandle *handle);
/* Plays backward from the frame shown now; Play_Play goes forward again.
 * Needs: port, playing. On Linux files only, once their index is built:
 * otherwise PLAY_ERR_DECODER_INDEX_NOT_READY. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ReversePlay(PlayHandle *handle);
/* Paints the current picture again and then the zoom view; the draw and zoom
 * draw callbacks run on the calling thread meanwhile. Needs: port, playing,
 * and a call from outside the zoom draw callback (from there -1, nothing
 * recorded). A failed zoom repaint is only a debug line. On Linux
 * PLAY_ERR_DECODER_NO_PICTURE before the first picture and
 * PLAY_ERR_DECODER_DISPLAY while the window does not exist or no X display
 * can be reached; after a lost connection it paints on a new one. With a
 * null play window it paints nothing and calls no draw callback, and
 * returns 0, also before the first picture (the zoom view is repainted). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_RefreshPlay(PlayHandle *handle);

/* ---- File position and queries (files only unless said) -------------------
 * Any host thread; also from inside callbacks. Units: a file's duration is
 * in seconds, a played time in milliseconds, positions are fractions of the
 * duration (Linux: qs71_linux.h); a duration or a played time beyond 32 bits
 * is held at 4294967295 there. */

/* Position on the decoder's scale (on Linux the picture shown now as a
 * fraction of the duration, 0.0 to 1.0). -1.0 for a null handle; 0.0
 * without a port (PLAY_ERR_NO_PORT) or unless playing a file (nothing
 * recorded). */
PLAYPLUGIN_API float PLAYPLUGIN_CALL Play_GetFilePlayPos(PlayHandle *handle);
/* Seeks to pos on the same scale (on Linux outside 0.0 to 1.0: 8001).
 * Needs: port, playing, file. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFilePlayPos(PlayHandle *handle,
                                                           float pos);
/* File queries: Play_GetFileTime (the duration in whole seconds, rounded),
 * Play_GetFileTotalFrames, Play_GetFilePlayedFrames (the frames displayed
 * since the opening), Play_GetFilePlayedTime (the time of the picture shown
 * now, in milliseconds from the start; 0 while none is shown) and
 * Play_GetFileCurrentFrame (counted from 0) pass on the decoder's values,
 * widened. Needs: port (0 with PLAY_ERR_NO_PORT), playing, file (0, nothing
 * recorded); 0 for a null handle. */
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFileTime(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFileTotalFrames(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFilePlayedFrames(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFilePlayedTime(PlayHandle *handle);
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetFileCurrentFrame(PlayHandle *handle);
/* Seeks to frame number frame. Needs: port, playing, file. On Linux
 * PLAY_ERR_DECODER_INDEX_NOT_READY before the index is built, and 8001
 * beyond the last frame. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetFileCurrentFrame(PlayHandle *handle, int64_t frame);
/* Seeks to time milliseconds from the start (the unit of
 * Play_GetFilePlayedTime, not the seconds of Play_GetFileTime); streams and
 * files. Needs: port, playing. On Linux 8001 beyond the duration; a stream
 * takes only 0 (a reset), other times PLAY_ERR_DECODER_FILE_ONLY. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetPlayedTimeEx(PlayHandle *handle,
                                                            int64_t time);
/* The decoder's frame rate in frames per second (on Linux rounded to a
 * whole number), widened; streams and files. Needs: port (0 with
 * PLAY_ERR_NO_PORT), playing (0, nothing recorded); 0 for a null handle. */
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL
Play_GetCurrentFrameRate(PlayHandle *handle);

/* ---- Picture and sound ----------------------------------------------------
 * Any host thread; also from inside callbacks. */

/* Writes the picture's size; width and height change only on success.
 * Needs: both pointers (PLAY_ERR_ARGUMENT), port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetPictureSize(PlayHandle *handle,
                                                           int32_t *width,
                                                           int32_t *height);
/* The decoder writes its four colour values through the pointers (on Linux
 * brightness, contrast, saturation and hue, 0 to 128). Needs: all four
 * pointers (PLAY_ERR_ARGUMENT), port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetColorParam(PlayHandle *handle,
                                                          int32_t *colour1,
                                                          int32_t *colour2,
                                                          int32_t *colour3,
                                                          int32_t *colour4);
/* Sets the four colour values. Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetColorParam(PlayHandle *handle,
                                                          int32_t colour1,
                                                          int32_t colour2,
                                                          int32_t colour3,
                                                          int32_t colour4);
/* B frames for the decoder to drop (on Linux any count above 0 drops them
 * all). Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ThrowBFrameNum(PlayHandle *handle,
                                                           int32_t count);
/* Exclusive sound: sounds this handle's port and silences every other.
 * Needs: port; playing or not. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySound(PlayHandle *handle);
/* Stops the exclusive sound, whichever port plays it; needs no port. A
 * refusal records the decoder's error read for this handle's port. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSound(PlayHandle *handle);
/* Shared sound: sounds this handle's port along with those already sounding.
 * Needs: port; playing or not. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySoundShare(PlayHandle *handle);
/* Silences this handle's shared sound. Needs: port; playing or not. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSoundShare(PlayHandle *handle);
/* 1 from a successful Play_PlaySound or Play_PlaySoundShare of this handle
 * until its Play_StopSound or Play_StopSoundShare (also one the decoder
 * refuses), else 0; 0 for null. Records nothing. */
PLAYPLUGIN_API unsigned char PLAYPLUGIN_CALL
Play_GetSoundStatus(PlayHandle *handle);
/* Volume on 0..100: the decoder's 0..65535 divided by 655, at most 100.
 * Needs: port, playing; -1 when refused. Records no decoder error. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetVolume(PlayHandle *handle);
/* Sets the volume: volume times 655, worked out in 64 bits, whose low 32 bits
 * reach the decoder unchecked (on Linux above 100: PLAY_ERR_DECODER_VOLUME).
 * Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetVolume(PlayHandle *handle,
                                                      int32_t volume);
/* A gain for the sound (on Linux in whole decibels, -60 to +20; outside,
 * 8001). Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_AdjustWaveAudio(PlayHandle *handle, int32_t coefficient);
/* The display device (on Linux 0, the default screen; any other
 * PLAY_ERR_DECODER_NOT_SUPPORTED). Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDDrawDevice(PlayHandle *handle,
                                                           int32_t device);
/* A key for encrypted media (not supported on Linux:
 * PLAY_ERR_DECODER_NOT_SUPPORTED). Needs: port, playing. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetSecretKey(PlayHandle *handle,
                                                         int32_t keyType,
                                                         const char *key,
                                                         int32_t keyLength);
/* Which frames are decoded (on Linux 0 all, 1 key frames only; others 8001).
 * Needs: port; playing or not. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDecodeFrameType(PlayHandle *handle, int32_t frameType);

/* ---- Callbacks ------------------------------------------------------------
 * Any host thread; also from inside callbacks. Each setter keeps the callback
 * with its user value; a null callback is refused with PLAY_ERR_ARGUMENT and
 * the previous one stays, so a callback is replaced, never removed. The
 * thread that runs each callback and what it may call: "Host callbacks",
 * above. */

/* The draw callback: on the decoder's display thread after each picture
 * painted into the play window, and on the caller's thread during
 * Play_RefreshPlay when it repaints. A handle that plays without painting
 * (Play_Play with a null window) gets none. Kept by the handle alone: it
 * needs no port, calls no decoder, and serves every later opening. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDrawCallback(PlayHandle *handle, PlayDrawCallback callback, void *user);
/* The file end callback: on the decoder's display thread once the file's last
 * picture has been shown. Kept, then registered with the decoder for the
 * port, and again by every Play_OpenFile. Without a port the Linux decoder
 * refuses the registration (-1, PLAY_ERR_DECODER_NO_SUCH_PORT); the kept
 * callback still works from the next Play_OpenFile. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileEndCallback(
    PlayHandle *handle, PlayFileEndCallback callback, void *user);
/* The encoding change callback: on the decoder's decoding thread when a
 * stream's codec or picture size changes. Kept, then registered with the
 * decoder for the port bound now (no opening registers it): set it after an
 * opening. Without a port the Linux decoder refuses the registration (-1,
 * PLAY_ERR_DECODER_NO_SUCH_PORT). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetEncTypeChangeCallBack(
    PlayHandle *handle, PlayEncTypeChangeCallback callback, void *user);
/* The decoded data callback: on the decoder's decoding thread for each
 * decoded frame; its data and DecodeFrameInfo are valid during the call only.
 * Registered as Play_SetEncTypeChangeCallBack is: set it after an opening. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeDataCallBack(
    PlayHandle *handle, PlayDecodeDataCallback callback, void *user);

/* ---- Digital zoom and display region --------------------------------------
 * Any host thread; also from inside callbacks, the zoom draw callback
 * included. */

/* Draws every displayed frame, whole, also into hZoomWnd, and calls callback
 * (null: none) after each, inside the zoom drawing: on the decoder's display
 * thread, or on the caller's thread during Play_RefreshPlay. Needs: port,
 * playing (nothing kept then). Keeps the callback, then asks the picture size
 * (refused: the decoder's error), frees an existing view first and makes a
 * new one on hZoomWnd (refused by the render library: -1, nothing recorded,
 * zoom off). From a host thread outside callbacks it waits for a zoom drawing
 * in progress; from inside a callback that drawing frees the old view when it
 * ends. The region kept for Play_SetDisplayZoom starts again from the whole
 * picture; the play window keeps showing its own. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_EnterDigitalZoom(PlayHandle *handle, PlayWindow hZoomWnd,
                      PlayZoomDrawCallback callback, void *user);
/* Ends digital zoom: resets the play window's display region to the whole
 * picture, stops the zoom drawing and frees the view. Needs: port, playing
 * (after Play_Stop -1, nothing recorded: Play_FreePlayHandle then frees the
 * view). Returns 0 once it ran, also when the decoder refuses the region (its
 * error is recorded). From a host thread outside callbacks it waits for a
 * zoom drawing in progress; from inside a callback it does not, and that
 * drawing frees the view when it ends. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_LeaveDigitalZoom(PlayHandle *handle);
/* Chooses the region of the picture that the play window shows (see
 * DisplayZoomParam) and keeps it for the next relative or factor request.
 * Needs: port, playing, then param (PLAY_ERR_ARGUMENT). A region that is not
 * inside the picture, not finite or of no pixels, or a picture of unknown
 * size: -1, nothing recorded. A decoder refusal records its error and keeps
 * the region as it was (on Linux PLAY_ERR_DECODER_DISPLAY while the play
 * window has no X display). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetDisplayZoom(PlayHandle *handle, const DisplayZoomParam *param);

/* ---- Snapshots ------------------------------------------------------------
 * Any host thread; also from inside callbacks, with the refusals named in
 * "Host callbacks". */

/* Starts a snapshot job (see SnapShotParam); the record is copied, and
 * callback (null: none, the files are still written) is told of each shot on
 * the thread that takes it. Needs: port, playing. An armed mode-2 job ends
 * first; a job of mode 0, 1 or 3 still active refuses the start
 * (PLAY_ERR_ARGUMENT), as does a null param. A mode above 3: -1, nothing
 * recorded. Returns 0 once started, also when a shot fails (its callback says
 * so); modes 0 and 3 shoot before returning. From a host thread outside
 * callbacks it first waits for a shot in progress on another thread and for
 * an earlier series' worker; from inside a callback it refuses while they are
 * in progress (PLAY_ERR_ARGUMENT). A shot's decoder error is recorded for the
 * thread that takes it. */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_StartSnapShot(PlayHandle *handle, const SnapShotParam *param,
                   PlaySnapShotCallback callback, void *user);
/* Ends the snapshot job, if any: a series after the shot in progress, a
 * mode-2 job at once. A stopped job never takes another shot, whatever is
 * started after it. Returns 0 (-1 for a null handle); needs no port. From a
 * host thread outside callbacks it waits for a shot in progress and for the
 * series' worker; from inside a callback it does not (a shot under way on
 * another thread may still call back after it returns). */
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSnapShot(PlayHandle *handle);

#if !defined(_WIN32)
/* Debug lines are discarded unless the process installs a sink; on Windows
 * they go to OutputDebugString. The sink is called on the thread that writes
 * the line; a null sink removes it, and once this returns the previous sink
 * is no longer called. Any thread. On Linux the sink also gets the decoder
 * and render libraries' lines, FFmpeg's messages of the decoder's contexts
 * among them, as "[level] line"; without a sink their errors go to stderr
 * and the rest nowhere. */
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
