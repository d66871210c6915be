/*
 * The decoder library on Linux (FFmpeg): its error numbers and the units of
 * its values.
 *
 * Units: GetFileTime is whole seconds; GetPlayedTime and SetPlayedTimeEx
 * are milliseconds from the start of the file; SetPlayPos and GetPlayPos
 * are fractions of the duration, 0.0 to 1.0; frame numbers count from 0 in
 * presentation order; GetCurrentFrameRate is frames per second, rounded;
 * GetPlayedFrames counts the frames displayed since Play. Windows are X11
 * window ids; a null window decodes and calls back without painting.
 * The speed ladder runs from 1/16 to 16 times. ReversePlay plays backward
 * from the frame shown now, a group of pictures at a time; Play goes
 * forward again.
 */
#ifndef QS71_LINUX_H
#define QS71_LINUX_H

#define QS71_OK 0
#define QS71_ERR_BAD_ARGUMENT 1 /* an argument is null or out of range */
#define QS71_ERR_WRONG_ORDER 2  /* not in this state (not open, not playing) */
#define QS71_ERR_NO_SUCH_PORT 3 /* the port was not handed out */
#define QS71_ERR_DECODE_VIDEO 4 /* the video could not be decoded */
#define QS71_ERR_DECODE_AUDIO 5
#define QS71_ERR_OUT_OF_MEMORY 6
#define QS71_ERR_CANNOT_OPEN 7 /* the file cannot be opened or read */
#define QS71_ERR_THREAD 8      /* a thread could not be started */
#define QS71_ERR_NO_VIDEO 9    /* the media has no video stream */
#define QS71_ERR_INDEX_NOT_READY 10
#define QS71_ERR_BUFFER_FULL 11 /* the source buffer cannot take the block */
#define QS71_ERR_SOUND 12
#define QS71_ERR_VOLUME 13
#define QS71_ERR_FILE_ONLY 14      /* an operation of files on a stream */
#define QS71_ERR_STREAM_ONLY 15    /* an operation of streams on a file */
#define QS71_ERR_NOT_SUPPORTED 16  /* not supported here */
#define QS71_ERR_UNKNOWN_FORMAT 17 /* the container or codec is not known */
#define QS71_ERR_NO_PICTURE 18     /* nothing has been displayed yet */
#define QS71_ERR_DECODER_INIT 19
#define QS71_ERR_SEEK 20 /* the position cannot be reached */
#define QS71_ERR_BUFFER_TOO_SMALL 21
#define QS71_ERR_DISPLAY 22 /* the window could not be painted */
#define QS71_ERR_ENCODE 23  /* the picture could not be encoded */
#define QS71_ERR_WRITE_FILE 24
#define QS71_ERR_NO_FREE_PORT 25
#define QS71_ERR_LIMIT 26 /* beyond a limit (speed, size, memory) */
#define QS71_ERR_UNKNOWN 99

/* Limits that no file or stream goes beyond. OpenFile opens local files
 * only (a plain path or a "file:" name): any other protocol is refused with
 * QS71_ERR_CANNOT_OPEN, and a container that reads other files or addresses
 * (a playlist, a list of files) with QS71_ERR_NOT_SUPPORTED. A pushed stream
 * is read through the source buffer alone, never through a protocol. Beyond
 * a limit, the opening or the stream is refused with QS71_ERR_LIMIT; a
 * pushed stream found unplayable refuses its further blocks (InputData)
 * with the reason, until it is closed.
 *  - pictures at most QS71_MAX_PICTURE_SIDE pixels wide and high; larger
 *    pictures are not decoded;
 *  - at most QS71_MAX_STREAMS streams in a container;
 *  - a source buffer (OpenStream) of at most QS71_MAX_SOURCE_BYTES;
 *  - decoded pictures waiting for display: at most QS71_MAX_DISPLAY_BUFFERS
 *    (a larger SetDisplayBuf count is lowered to it), and together at most
 *    QS71_MAX_QUEUED_BYTES (at least one picture). */
#define QS71_MAX_PICTURE_SIDE 8192
#define QS71_MAX_STREAMS 32
#define QS71_MAX_SOURCE_BYTES 67108864u /* 64 MiB */
#define QS71_MAX_DISPLAY_BUFFERS 50
#define QS71_MAX_QUEUED_BYTES 268435456u /* 256 MiB */

/* GetBufferValue types: bytes waiting in a stream's source buffer, and
 * decoded frames waiting for display. GetSpecialData is the time stamp, in
 * milliseconds, of the frame displayed last. */
#define QS71_BUFFER_SOURCE_BYTES 0
#define QS71_BUFFER_DECODED_FRAMES 1

/* Frame types in DisplayInfo: decoded pictures are planar 4:2:0, YV12. */
#define QS71_FRAME_YV12 3

/* GetColor/SetColor: brightness, contrast, saturation and hue, each 0 to
 * 128, 64 leaving the picture as decoded; region must be 0. */
#define QS71_COLOUR_NEUTRAL 64
#define QS71_COLOUR_MAX 128

/* SetDecodeFrameType: all frames, or key frames only. */
#define QS71_DECODE_ALL 0
#define QS71_DECODE_KEY_FRAMES 1

/* Sound. A port's sound (AAC, G.711 A-law and mu-law, PCM and the other
 * codecs FFmpeg decodes) plays through the process's one sound device
 * (SDL2), opened when a first port's sound comes on and closed when the
 * last goes off. PlaySound(port) silences every other port and sounds this
 * one; PlaySoundShare(port) sounds it along with those already sounding;
 * StopSoundShare(port) silences it and StopSound() silences every port.
 * A port's sound stays on across Stop and its next file, until it is
 * silenced or freed. The sound follows the picture: it is silent while the
 * port is paused, stepped or stopped, and muted at speeds other than normal
 * and in backward play; a seek or a stream reset drops what was queued.
 *
 * SetVolume: 0 (silent) to 65535 (as decoded), the default; the law is
 * linear in amplitude (32768 halves it). Above 65535: QS71_ERR_VOLUME.
 * GetVolume returns it. AdjustWaveAudio: a gain in whole decibels, from
 * QS71_WAVE_QUIETEST to QS71_WAVE_LOUDEST, 0 (the default) leaving the sound
 * as decoded; -6 about halves the amplitude. Outside: QS71_ERR_BAD_ARGUMENT.
 * Both gains multiply; the mix is clipped to full scale. */
#define QS71_VOLUME_FULL 65535
#define QS71_WAVE_QUIETEST (-60)
#define QS71_WAVE_LOUDEST 20

#ifdef __cplusplus
extern "C" {
#endif

/* An extension of this library: with pacing off (0), a file plays as fast
 * as it decodes, for measuring. Nonzero on success. */
int QS71_Linux_SetPacing(int port, int paced);

/* An extension of this library: the pictures of the port's stream that were
 * not shown since it was opened because the stream ran behind. A live stream
 * (open mode 0, shown as soon as decoded; or paced, mode 1) that keeps
 * falling behind sheds work in steps, to stay within four frame intervals
 * (0.1 to 0.4 s): every other late picture is neither converted nor shown,
 * then frames no other frame refers to are not decoded, then only key
 * frames are, until it has caught up. Nothing is shed from a file, nor with
 * pacing off. Shed pictures are not counted as played. Nonzero on
 * success. */
int QS71_Linux_GetShedPictures(int port, unsigned int *count);

/* An extension of this library: where its log lines go. They are the
 * messages of the FFmpeg contexts this library makes (formats, codecs and
 * their threads, scalers, resamplers), formatted as FFmpeg prints them
 * ("[h264 @ 0x...] ..."), and its own lines about windows and X displays;
 * level is FFmpeg's (QS71_LOG_ERROR ...), at most QS71_LOG_VERBOSE. The sink is
 * called on the thread that logs, FFmpeg's own among them; a null sink
 * removes it, and once this returns the previous one is no longer called.
 * Without a sink, errors go to stderr and the rest nowhere. Messages of
 * other FFmpeg contexts in the process go to FFmpeg's default callback, at
 * FFmpeg's log level, as without this library; a host that sets its own
 * av_log callback after loading this library gets every message, this
 * library's too. Returns nonzero. */
#define QS71_LOG_FATAL 8
#define QS71_LOG_ERROR 16
#define QS71_LOG_WARNING 24
#define QS71_LOG_INFO 32
#define QS71_LOG_VERBOSE 40
typedef void (*QS71_LogSink)(int level, const char *line, void *context);
int QS71_Linux_SetLogSink(QS71_LogSink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif /* QS71_LINUX_H */
