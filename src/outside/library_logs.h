// Linux extensions of our decoder and render libraries that hand their log
// lines (their own and FFmpeg's, with FFmpeg's level numbers) to a sink of
// the plugin's. Weak: a library without them (another decoder, the tests'
// fakes) keeps its own output.
#pragma once

extern "C" {
using ZPX_LibraryLogSink = void (*)(int level, const char *line, void *context);
int QS71_Linux_SetLogSink(ZPX_LibraryLogSink sink, void *context)
    __attribute__((weak));
int DRAW_Linux_SetLogSink(ZPX_LibraryLogSink sink, void *context)
    __attribute__((weak));
}
