// FFmpeg's log callback is one for the whole process. The decoder sets its
// router when the library is loaded: messages of the decoder's own FFmpeg
// contexts go to log_lines (the sink the plugin registers), every other
// message to FFmpeg's default callback, under FFmpeg's log level, as if the
// router were not there.
//
// A message is the decoder's when it is logged on a thread inside a
// FfmpegCall scope, or when its context, or a parent of it, is an adopted
// one. A codec context's frame threads log through copies of it, which keep
// its opaque pointer: an adopted opaque marks them too.
#pragma once

namespace qs71 {

// Marks the calling thread as inside the decoder's FFmpeg calls for the
// scope: no host code may run inside it. Nests.
class FfmpegCall {
 public:
  FfmpegCall() noexcept;
  ~FfmpegCall();
  FfmpegCall(const FfmpegCall&) = delete;
  FfmpegCall& operator=(const FfmpegCall&) = delete;
};

// Registers a context (or a codec context's opaque) as the decoder's, until
// Disown. Null is ignored.
void AdoptLogContext(const void* context) noexcept;
void DisownLogContext(const void* context) noexcept;

}  // namespace qs71
