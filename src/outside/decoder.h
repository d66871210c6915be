/*
 * The decoder library (module QS71Tarnix): one medium per numbered port.
 * Results of 1 mean success unless a function says otherwise; after a failure
 * QS71_Vexo_GetLastError(port) gives the decoder's error number. Callbacks get
 * the user value of their registration back unchanged.
 *
 * These declarations are the contract for every implementation: the Windows
 * DLL the plugin imports, the test doubles, and the Linux backend.
 */
#ifndef PLAYPLUGIN_OUTSIDE_DECODER_H
#define PLAYPLUGIN_OUTSIDE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QS71_CALL __stdcall
#else
#define QS71_CALL
#endif

/* Only an implementation built as a DLL exports; the plugin links the
 * functions through an import library or statically. */
#if defined(QS71_BUILD_DLL) && defined(_WIN32)
#define QS71_API __declspec(dllexport)
#elif defined(QS71_BUILD_DLL) && defined(__GNUC__)
#define QS71_API __attribute__((visibility("default")))
#else
#define QS71_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Passed by address to the display callback once per displayed frame. */
typedef struct DisplayInfo {
  int32_t port;         /* the decoder's own; not read by the plugin */
  const uint8_t *frame; /* YV12: Y, then V at w*h, then U at w*h*5/4 */
  int32_t frameSize;    /* bytes in frame */
  int32_t width;
  int32_t height;
  int32_t stamp;     /* the decoder's own; not read by the plugin */
  int32_t frameType; /* 1 and 3 are planar 4:2:0 pictures */
  void *user;        /* user value of the registration */
} DisplayInfo;

/* Frame information given to the decoded-data callback; its first 16 bytes
 * are what the host sees as a DecodeFrameInfo. */
typedef struct QS71_FrameInfo {
  int32_t width;
  int32_t height;
  int32_t stamp;
  int32_t frameType;
  int32_t frameRate;
} QS71_FrameInfo;

/* A display region in picture pixels. */
typedef struct QS71_Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QS71_Rect;

typedef void(QS71_CALL *QS71_DrawFun)(int32_t port, void *drawValue,
                                      void *user);
typedef void(QS71_CALL *QS71_DisplayCallback)(const DisplayInfo *info);
typedef void(QS71_CALL *QS71_PortCallback)(int32_t port, void *user);
typedef void(QS71_CALL *QS71_DecodeCallback)(int32_t port,
                                             const uint8_t *buffer,
                                             int32_t size,
                                             const QS71_FrameInfo *info,
                                             void *user, int32_t reserved);

/* Ports. GetPort: nonzero is success. FreePort stops every thread of the
 * port and waits for them, so it is refused (0, "wrong order") when called
 * from one of the port's own callbacks: a port is freed from a thread that
 * none of its callbacks runs on. Stop and Close work from its callbacks. */
QS71_API int32_t QS71_CALL QS71_Vexo_GetPort(int32_t *port);
QS71_API int32_t QS71_CALL QS71_Vexo_FreePort(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_GetLastError(int32_t port);

/* Opening and feeding. SetStreamOpenMode, OpenStream and InputData: nonzero
 * is success. */
QS71_API int32_t QS71_CALL QS71_Vexo_SetStreamOpenMode(int32_t port,
                                                       uint32_t mode);
QS71_API int32_t QS71_CALL QS71_Vexo_OpenStream(int32_t port,
                                                const uint8_t *header,
                                                uint32_t headerSize,
                                                uint32_t bufferSize);
QS71_API int32_t QS71_CALL QS71_Vexo_OpenFile(int32_t port,
                                              const char *fileName);
QS71_API int32_t QS71_CALL QS71_Vexo_CloseStream(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_CloseFile(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_InputData(int32_t port,
                                               const uint8_t *data,
                                               uint32_t length);
QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayBuf(int32_t port,
                                                   uint32_t count);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetSourceBufferRemain(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetSpecialData(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetBufferValue(int32_t port,
                                                     uint32_t type);

/* Playback control. */
QS71_API int32_t QS71_CALL QS71_Vexo_Play(int32_t port, void *window);
QS71_API int32_t QS71_CALL QS71_Vexo_Pause(int32_t port, uint8_t pause);
QS71_API int32_t QS71_CALL QS71_Vexo_Stop(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_Fast(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_Slow(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_OneByOne(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_OneByOneBack(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_ReversePlay(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_RefreshPlay(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayPos(int32_t port, float pos);
QS71_API float QS71_CALL QS71_Vexo_GetPlayPos(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_SetCurrentFrameNum(int32_t port,
                                                        uint32_t frame);
/* On a pushed stream, SetPlayedTimeEx(port, 0) is the stream reset: the
 * source buffer and the pictures waiting are dropped and the next block
 * starts afresh; any other time on a stream is refused. */
QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayedTimeEx(int32_t port,
                                                     uint32_t timeMs);

/* File queries. */
QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTime(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTotalFrames(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedFrames(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedTime(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameNum(int32_t port);
QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameRate(int32_t port);

/* Picture and sound. */
QS71_API int32_t QS71_CALL QS71_Vexo_GetPictureSize(int32_t port,
                                                    int32_t *width,
                                                    int32_t *height);
QS71_API int32_t QS71_CALL QS71_Vexo_GetColor(int32_t port, uint32_t region,
                                              int32_t *brightness,
                                              int32_t *contrast,
                                              int32_t *saturation,
                                              int32_t *hue);
QS71_API int32_t QS71_CALL QS71_Vexo_SetColor(int32_t port, uint32_t region,
                                              int32_t brightness,
                                              int32_t contrast,
                                              int32_t saturation, int32_t hue);
QS71_API int32_t QS71_CALL QS71_Vexo_ThrowBFrameNum(int32_t port,
                                                    uint32_t count);
QS71_API int32_t QS71_CALL QS71_Vexo_SetDecodeFrameType(int32_t port,
                                                        uint32_t frameType);
QS71_API int32_t QS71_CALL QS71_Vexo_SetDDrawDevice(int32_t port,
                                                    uint32_t device);
QS71_API int32_t QS71_CALL QS71_Vexo_AdjustWaveAudio(int32_t port,
                                                     int32_t coefficient);
QS71_API int32_t QS71_CALL QS71_Vexo_SetVolume(int32_t port, uint32_t volume);
QS71_API uint16_t QS71_CALL QS71_Vexo_GetVolume(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_SetSecretKey(int32_t port, int32_t keyType,
                                                  const char *key,
                                                  int32_t keyLength);
QS71_API int32_t QS71_CALL QS71_Vexo_PlaySound(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_StopSound(void);
QS71_API int32_t QS71_CALL QS71_Vexo_PlaySoundShare(int32_t port);
QS71_API int32_t QS71_CALL QS71_Vexo_StopSoundShare(int32_t port);

/* Display region of a window: region null shows the whole picture. */
QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayRegion(int32_t port,
                                                      uint32_t regionNum,
                                                      const QS71_Rect *region,
                                                      void *window,
                                                      int32_t enable);

/* Pictures. GetJPEG and GetBMP: nonzero is success; *length holds the
 * buffer's size on the way in and the picture's length on the way out. */
QS71_API int32_t QS71_CALL QS71_Vexo_SetJpegQuality(int32_t quality);
QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToJpegFile(
    const uint8_t *frame, int32_t size, int32_t width, int32_t height,
    int32_t frameType, const char *fileName);
QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToBmpFile(
    const uint8_t *frame, int32_t size, int32_t width, int32_t height,
    int32_t frameType, const char *fileName);
QS71_API int32_t QS71_CALL QS71_Vexo_GetJPEG(int32_t port, uint8_t *buffer,
                                             uint32_t size, uint32_t *length);
QS71_API int32_t QS71_CALL QS71_Vexo_GetBMP(int32_t port, uint8_t *buffer,
                                            uint32_t size, uint32_t *length);

/* Callbacks. SetDisplayCallBackEx(port, null, null) removes the display
 * callback. Which thread runs each:
 *   display, draw, file end: the port's display thread (draw also the caller
 *     of RefreshPlay, when it repaints);
 *   encoding change, decoded data: the port's decoding thread;
 *   file index ready (SetFileRefCallBack): the port's indexing thread.
 * No lock of the decoder is held while a callback runs, and no thread is
 * joined while holding a lock that a callback, a query or a control needs,
 * so a callback may call the port's functions (FreePort excepted, see
 * above). Controls run one at a time: one called from a callback while
 * another thread stops the port's threads (Stop, CloseFile, CloseStream,
 * FreePort, a Play after a stop made from a callback) is refused ("wrong
 * order") instead of waiting for that stop, which waits for the callback;
 * queries and RefreshPlay never wait for a control. A run stopped from one
 * of its callbacks ends when that callback returns: a Play from the same
 * callback is refused ("wrong order"). RefreshPlay from inside a draw
 * callback of the port is refused ("wrong order") instead of painting and
 * drawing again inside it. Error numbers are the implementation's (the
 * Linux one's in qs71_linux.h); the host reads them as the plugin
 * translates them (PLAY_ERR_DECODER in playplugin.h). */
QS71_API int32_t QS71_CALL QS71_Vexo_RegisterDrawFun(int32_t port,
                                                     QS71_DrawFun callback,
                                                     void *user);
QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayCallBackEx(
    int32_t port, QS71_DisplayCallback callback, void *user);
QS71_API int32_t QS71_CALL QS71_Vexo_SetFileEndCallback(
    int32_t port, QS71_PortCallback callback, void *user);
QS71_API int32_t QS71_CALL QS71_Vexo_SetEncTypeChangeCallBack(
    int32_t port, QS71_PortCallback callback, void *user);
QS71_API int32_t QS71_CALL QS71_Vexo_SetFileRefCallBack(
    int32_t port, QS71_PortCallback callback, void *user);
QS71_API int32_t QS71_CALL QS71_Vexo_SetDecCallBackExMend(
    int32_t port, QS71_DecodeCallback callback, uint8_t *destBuffer,
    uint32_t destSize, void *user);

#ifdef __cplusplus
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(DisplayInfo, frame) == 4, "DisplayInfo.frame");
static_assert(offsetof(DisplayInfo, frameSize) == 8, "DisplayInfo.frameSize");
static_assert(offsetof(DisplayInfo, width) == 12, "DisplayInfo.width");
static_assert(offsetof(DisplayInfo, height) == 16, "DisplayInfo.height");
static_assert(offsetof(DisplayInfo, frameType) == 24, "DisplayInfo.frameType");
static_assert(offsetof(DisplayInfo, user) == 28, "DisplayInfo.user");
static_assert(sizeof(DisplayInfo) == 32, "DisplayInfo size");
#endif
static_assert(sizeof(QS71_FrameInfo) >= 16, "frame information holds 4 words");
#endif

#endif /* PLAYPLUGIN_OUTSIDE_DECODER_H */
