// GStreamer's side of channels_bench --overload: COUNT live pipelines in one
// process, as the decoder library's channels are in one, each
//
//   appsrc is-live=true format=time do-timestamp=true ! tsdemux ! h264parse
//     ! avdec_h264 max-threads=1 ! SINK
//
// with QoS on, fed as channels_bench feeds its channels (bench/live_feed.h:
// one frame's bytes per buffer at 25/s, staggered, one feeding thread per 16
// pipelines). SINK is fakesink sync=true qos=true (headless) or, with
// --window, videoscale to the channel's tile, videoconvert and
// "benchximagesink" sync=true qos=true, an ximagesink with its render timed,
// painting into a window of the bench's own at the tile's place
// (bench::TileOf, as channels_bench places its windows).
//
// Latency runs from the return of the push of a frame's buffer to the moment
// its sink renders it, after the sink's clock wait and before the paint: the
// fakesink's "handoff" (emitted from its render), or the entry of the render
// of benchximagesink (a subclass of ximagesink's type made at run time, which
// then chains up). The decoder library's display callback also comes just
// before its paint. The sinks wait for a frame's time stamp plus the
// pipeline's latency: tsdemux maps the stream's PCR to the time stamps
// do-timestamp gives the pushed buffers, so a frame is stamped its push time
// plus the stream's PTS less PCR, and tsdemux and avdec_h264 add their
// latency (700 and 40 ms) to the wait.
//
// A rendered buffer is matched to its frame by its time stamp: h264parse
// hands out one access unit per frame in stream order (no B-frames), and the
// decoder keeps each frame's time stamp, so the n-th time stamp out of the
// parser is frame n's. A rendered buffer that matches no frame, or a frame
// rendered twice, fails the run. --trace prints the first pipeline's frames.
//
// Prints its pipeline and one line, "gst_live_peer summary: key=value ...",
// which channels_bench reads, and exits 0 when every pipeline played, took
// every buffer and rendered without an error; else prints "gst_live_peer
// failed: why" and exits 1.
//
//   gst_live_peer [--window] [--trace] [--frames F] STREAM COUNT
#include <X11/Xlib.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "bench_window.h"
#include "live_feed.h"

namespace {

using bench::Clock;

struct SinkStats {
  guint64 rendered = 0;
  guint64 dropped = 0;
};

struct Pipeline {
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;
  GstElement* sink = nullptr;
  std::unique_ptr<bench::BenchWindow> window;
  std::vector<std::atomic<int64_t>> pushedNs;  // after the origin; 0: not pushed yet
  std::atomic<bool> pushRefused{false};
  std::atomic<bool> latencyChanged{false};
  std::mutex mutex;
  std::unordered_map<GstClockTime, size_t> frameOfStamp;  // from the parser's output
  std::vector<double> latencyMs;                          // by frame, -1 until rendered
  long rendered = 0;
  long unmatched = 0;   // rendered buffers with a time stamp the parser did not give
  long repeated = 0;    // frames rendered more than once
  std::string error;    // the first error the pipeline posted
  bool frozen = false;  // counted: renders are no longer noted
  SinkStats sinkStats;  // the sink's own counts when frozen
  Clock::time_point origin;

  explicit Pipeline(size_t frames) : pushedNs(frames), latencyMs(frames, -1.0) {}
  ~Pipeline() {
    if (pipeline != nullptr) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    for (GstElement* element : {source, sink, pipeline}) {
      if (element != nullptr) {
        gst_object_unref(element);
      }
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
};

void NoteRendered(Pipeline* p, GstBuffer* buffer) {
  const int64_t now = bench::NsSince(p->origin);
  const GstClockTime stamp = GST_BUFFER_PTS(buffer);
  std::lock_guard<std::mutex> lock(p->mutex);
  if (p->frozen) {
    return;
  }
  ++p->rendered;
  const auto found = p->frameOfStamp.find(stamp);
  if (found == p->frameOfStamp.end() || p->pushedNs[found->second].load() == 0) {
    ++p->unmatched;
    return;
  }
  double& latency = p->latencyMs[found->second];
  p->repeated += latency >= 0 ? 1 : 0;
  latency = static_cast<double>(now - p->pushedNs[found->second].load()) / 1e6;
}

GQuark PipelineQuark() {
  static const GQuark quark = g_quark_from_static_string("gst-live-peer-pipeline");
  return quark;
}

// fakesink: "handoff" is emitted from its render, after the clock wait.
void OnHandoff(GstElement* /*sink*/, GstBuffer* buffer, GstPad* /*pad*/, gpointer pipeline) {
  NoteRendered(static_cast<Pipeline*>(pipeline), buffer);
}

// ximagesink: basesink calls render after the clock wait (and preroll, which
// is not counted, before it for the first buffer); the time is taken on entry,
// then ximagesink's own render paints.
GstFlowReturn (*parentRender)(GstBaseSink*, GstBuffer*) = nullptr;

GstFlowReturn TimedRender(GstBaseSink* sink, GstBuffer* buffer) {
  auto* pipeline = static_cast<Pipeline*>(g_object_get_qdata(G_OBJECT(sink), PipelineQuark()));
  if (pipeline != nullptr) {
    NoteRendered(pipeline, buffer);
  }
  return parentRender(sink, buffer);
}

void TimedClassInit(gpointer klass, gpointer /*data*/) {
  auto* base = static_cast<GstBaseSinkClass*>(klass);
  parentRender = base->render;
  base->render = TimedRender;
}

// Registers "benchximagesink": ximagesink with its render timed.
bool RegisterTimedXImageSink() {
  GstElementFactory* factory = gst_element_factory_find("ximagesink");
  if (factory == nullptr) {
    return false;
  }
  auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)));
  gst_object_unref(factory);
  if (loaded == nullptr) {
    return false;
  }
  const GType parent = gst_element_factory_get_element_type(loaded);
  gst_object_unref(loaded);
  GTypeQuery query{};
  g_type_query(parent, &query);
  if (query.type == 0 || parentRender != nullptr) {
    return false;
  }
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.instance_size = static_cast<guint16>(query.instance_size);
  info.class_init = TimedClassInit;
  const GType timed = g_type_register_static(parent, "BenchTimedXImageSink", &info, GTypeFlags{});
  return gst_element_register(nullptr, "benchximagesink", GST_RANK_NONE, timed) != 0;
}

// The parser's n-th access unit is frame n: its time stamp is noted as such.
GstPadProbeReturn OnParsed(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  auto* p = static_cast<Pipeline*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard<std::mutex> lock(p->mutex);
  p->frameOfStamp.emplace(GST_BUFFER_PTS(buffer), p->frameOfStamp.size());
  return GST_PAD_PROBE_OK;
}

// Messages are handled as they are posted, so that none pile up on a bus
// nobody reads: errors are kept, a change of latency is applied by the
// housekeeping thread (as gst-launch does from its main loop).
GstBusSyncReply OnMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
  auto* p = static_cast<Pipeline*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->error.empty()) {
      p->error = error != nullptr ? error->message : "an error";
    }
    g_clear_error(&error);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    p->latencyChanged = true;
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

std::string Description(bool painted, bench::Tile tile) {
  std::string sink = "fakesink name=sink sync=true qos=true signal-handoffs=true";
  if (painted) {
    sink = "videoscale ! video/x-raw,width=" + std::to_string(tile.width) +
           ",height=" + std::to_string(tile.height) +
           " ! videoconvert ! benchximagesink name=sink sync=true qos=true";
  }
  return "appsrc name=source is-live=true format=time do-timestamp=true ! tsdemux ! "
         "h264parse name=parse ! avdec_h264 max-threads=1 ! " +
         sink;
}

// Made, wired and put into PLAYING; the error when it could not be.
std::string Make(Pipeline& p, const std::string& description) {
  GError* error = nullptr;
  p.pipeline = gst_parse_launch(description.c_str(), &error);
  if (p.pipeline == nullptr || error != nullptr) {
    std::string why = error != nullptr ? error->message : "gst_parse_launch failed";
    g_clear_error(&error);
    return why;
  }
  p.source = gst_bin_get_by_name(GST_BIN(p.pipeline), "source");
  p.sink = gst_bin_get_by_name(GST_BIN(p.pipeline), "sink");
  GstElement* parse = gst_bin_get_by_name(GST_BIN(p.pipeline), "parse");
  if (p.source == nullptr || p.sink == nullptr || parse == nullptr) {
    if (parse != nullptr) {
      gst_object_unref(parse);
    }
    return "an element of it is missing";
  }
  GstPad* parsed = gst_element_get_static_pad(parse, "src");
  gst_pad_add_probe(parsed, GST_PAD_PROBE_TYPE_BUFFER, OnParsed, &p, nullptr);
  gst_object_unref(parsed);
  gst_object_unref(parse);
  GstBus* bus = gst_element_get_bus(p.pipeline);
  gst_bus_set_sync_handler(bus, OnMessage, &p, nullptr);
  gst_object_unref(bus);
  if (p.window != nullptr) {
    g_object_set_qdata(G_OBJECT(p.sink), PipelineQuark(), &p);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(p.sink), p.window->Id());
  } else {
    g_signal_connect(p.sink, "handoff", G_CALLBACK(OnHandoff), &p);
  }
  if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return "it could not be set playing";
  }
  return {};
}

SinkStats StatsOf(GstElement* sink) {
  SinkStats stats;
  GstStructure* structure = nullptr;
  g_object_get(sink, "stats", &structure, nullptr);
  if (structure != nullptr) {
    gst_structure_get_uint64(structure, "rendered", &stats.rendered);
    gst_structure_get_uint64(structure, "dropped", &stats.dropped);
    gst_structure_free(structure);
  }
  return stats;
}

// Takes each pipeline's counts at one moment, as channels_bench frees a port
// before it counts its frames: under the sink's preroll lock no render is
// under way (the sink renders and counts it under that lock), and from then
// on none is noted.
void Freeze(std::vector<std::unique_ptr<Pipeline>>& pipelines) {
  for (auto& p : pipelines) {
    GST_BASE_SINK_PREROLL_LOCK(p->sink);
    p->sinkStats = StatsOf(p->sink);
    {
      std::lock_guard<std::mutex> lock(p->mutex);
      p->frozen = true;
    }
    GST_BASE_SINK_PREROLL_UNLOCK(p->sink);
  }
}

// The time stamps the parser gave, by frame.
std::vector<GstClockTime> StampsOf(Pipeline& p) {
  std::lock_guard<std::mutex> lock(p.mutex);
  std::vector<GstClockTime> stamps(p.frameOfStamp.size());
  for (const auto& [stamp, frame] : p.frameOfStamp) {
    stamps[frame] = stamp;
  }
  return stamps;
}

// How far ahead of its push (in the pipeline's running time) tsdemux stamps
// a frame, in ms: the stream's PTS less its PCR, as tsdemux maps the PCR to
// the arrival times do-timestamp gives. steady_clock and GStreamer's system
// clock are both the monotonic clock.
double StampLeadMs(Pipeline& p, size_t frame) {
  const std::vector<GstClockTime> stamps = StampsOf(p);
  if (frame >= stamps.size() || p.pushedNs[frame].load() == 0) {
    return 0;
  }
  const auto origin =
      std::chrono::duration_cast<std::chrono::nanoseconds>(p.origin.time_since_epoch()).count();
  const auto pushedRunning = origin + p.pushedNs[frame].load() -
                             static_cast<int64_t>(gst_element_get_base_time(p.pipeline));
  return static_cast<double>(static_cast<int64_t>(stamps[frame]) - pushedRunning) / 1e6;
}

// The median over the pipelines of their first frame's StampLeadMs.
double MedianStampLeadMs(std::vector<std::unique_ptr<Pipeline>>& pipelines) {
  std::vector<double> leads;
  for (auto& p : pipelines) {
    leads.push_back(StampLeadMs(*p, 0));
  }
  return bench::Percentile(leads, 50);
}

// Frame by frame, of the first pipeline, to check how its frames were matched.
void Trace(Pipeline& p) {
  const std::vector<GstClockTime> stamps = StampsOf(p);
  for (size_t frame = 0; frame < stamps.size(); ++frame) {
    const double stampMs = static_cast<double>(stamps[frame]) / 1e6;
    std::lock_guard<std::mutex> lock(p.mutex);
    std::fprintf(stderr, "frame %zu: stamp %.3f ms (less frame x 40 ms: %.3f), latency %.3f ms\n",
                 frame, stampMs, stampMs - static_cast<double>(frame) * bench::kFrameMs,
                 p.latencyMs[frame]);
  }
}

// What the pipelines showed, summed over them.
struct Totals {
  std::vector<double> steadyMs;
  long shown = 0;
  long shed = 0;  // not rendered while a later frame was
  long held = 0;  // after the last one rendered: still inside when the feed stopped
  long unmatched = 0;
  long repeated = 0;
  guint64 sinkRendered = 0;
  guint64 sinkDropped = 0;
};

Totals Count(std::vector<std::unique_ptr<Pipeline>>& pipelines, size_t frames) {
  Totals totals;
  for (auto& p : pipelines) {
    std::lock_guard<std::mutex> lock(p->mutex);
    totals.sinkRendered += p->sinkStats.rendered;
    totals.sinkDropped += p->sinkStats.dropped;
    const bench::FrameTally tally = bench::TallyFrames(p->latencyMs, frames, &totals.steadyMs);
    totals.shown += tally.shown;
    totals.shed += tally.shed;
    totals.held += tally.held;
    totals.unmatched += p->unmatched;
    totals.repeated += p->repeated;
  }
  return totals;
}

// Applies changes of latency until stop, as a main loop would.
void Housekeep(std::vector<std::unique_ptr<Pipeline>>& pipelines, const std::atomic<bool>& stop) {
  while (!stop) {
    for (auto& p : pipelines) {
      if (p->latencyChanged.exchange(false)) {
        gst_bin_recalculate_latency(GST_BIN(p->pipeline));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Options {
  bool painted = false;
  bool trace = false;
  size_t frames = 0;  // 0: the whole stream
  std::string stream;
  size_t count = 0;
};

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) {
      options->painted = true;
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      options->trace = true;
    } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      options->frames = std::strtoul(argv[++i], nullptr, 10);
    } else if (options->stream.empty()) {
      options->stream = argv[i];
    } else {
      options->count = std::strtoul(argv[i], nullptr, 10);
    }
  }
  return !options->stream.empty() && options->count > 0;
}

int Fail(const std::string& why) {
  std::printf("gst_live_peer failed: %s\n", why.c_str());
  return 1;
}

// Loaded before memory is counted: the plugins are the process's, not a
// pipeline's. The error when one is missing.
std::string LoadPlugins(bool painted) {
  for (const char* name :
       {"appsrc", "tsdemux", "h264parse", "avdec_h264", "fakesink", "videoscale", "videoconvert"}) {
    GstElementFactory* factory = gst_element_factory_find(name);
    GstPluginFeature* loaded =
        factory != nullptr ? gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)) : nullptr;
    if (factory != nullptr) {
      gst_object_unref(factory);
    }
    if (loaded == nullptr) {
      return std::string("no GStreamer element ") + name;
    }
    gst_object_unref(loaded);
  }
  if (painted && !RegisterTimedXImageSink()) {
    return "no GStreamer element ximagesink";
  }
  return {};
}

// Pushes one frame's bytes into p's appsrc; NsSince(origin) after it, 0
// when it was refused.
int64_t Push(Pipeline& p, size_t frame, const uint8_t* bytes, size_t size) {
  // Received bytes are new memory, as a host's would be.
  GstBuffer* buffer = gst_buffer_new_memdup(bytes, size);
  if (gst_app_src_push_buffer(GST_APP_SRC(p.source), buffer) != GST_FLOW_OK) {
    p.pushRefused = true;
    return 0;
  }
  const int64_t pushed = bench::NsSince(p.origin);
  p.pushedNs[frame].store(pushed);
  return pushed;
}

// The first failure of a pipeline after the feed; empty when all ran.
std::string FailureOf(std::vector<std::unique_ptr<Pipeline>>& pipelines) {
  for (size_t c = 0; c < pipelines.size(); ++c) {
    Pipeline& p = *pipelines[c];
    std::lock_guard<std::mutex> lock(p.mutex);
    const SinkStats& stats = p.sinkStats;
    std::string why = p.error;
    if (why.empty() && p.pushRefused) {
      why = "a buffer was refused";
    } else if (why.empty() && p.rendered == 0) {
      why = "nothing was rendered";
    } else if (why.empty() && (p.unmatched != 0 || p.repeated != 0)) {
      why = std::to_string(p.unmatched) + " rendered buffers matched no frame, " +
            std::to_string(p.repeated) + " frames were rendered again";
    } else if (why.empty() && stats.rendered != static_cast<guint64>(p.rendered)) {
      why = "its sink rendered " + std::to_string(stats.rendered) + " buffers, of which " +
            std::to_string(p.rendered) + " were timed";
    }
    if (!why.empty()) {
      return "pipeline " + std::to_string(c) + ": " + why;
    }
  }
  return {};
}

struct Measured {
  std::vector<double> lateMs;
  double cpuPerChannel = 0;
  double residentPerChannelMb = 0;
  double sinkLatencyMs = 0;  // of the first pipeline
  double stampLeadMs = 0;
};

// Feeds every pipeline; then waits 1 s beyond the median latency so far,
// for the last frames to come out, and takes the CPU time and the memory.
Measured FeedAll(std::vector<std::unique_ptr<Pipeline>>& pipelines, const bench::Stream& stream,
                 size_t frames, int64_t residentBefore) {
  const auto count = static_cast<double>(pipelines.size());
  std::atomic<bool> stop{false};
  std::thread housekeeping([&] { Housekeep(pipelines, stop); });
  const Clock::time_point origin = Clock::now() + std::chrono::milliseconds(200);
  for (auto& p : pipelines) {
    p->origin = origin;
  }
  Measured measured;
  bench::CpuSampler sampler(origin);
  measured.lateMs = bench::PushAll(pipelines.size(), stream, frames, origin,
                                   [&](size_t c, size_t frame, const uint8_t* bytes, size_t size) {
                                     return Push(*pipelines[c], frame, bytes, size);
                                   });
  const double wall = std::chrono::duration<double>(Clock::now() - origin).count();
  const double medianMs = bench::MedianSoFar(pipelines);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(1000 + medianMs));
  // The feed's span shifted by the latency: a pipeline decodes a frame just
  // before it renders it, well after its push.
  measured.cpuPerChannel = sampler.Between(medianMs, wall * 1000 + medianMs) / wall / count;
  measured.residentPerChannelMb =
      static_cast<double>(bench::ResidentBytes() - residentBefore) / count / (1 << 20);
  measured.sinkLatencyMs =
      static_cast<double>(gst_base_sink_get_latency(GST_BASE_SINK(pipelines[0]->sink))) / 1e6;
  measured.stampLeadMs = MedianStampLeadMs(pipelines);
  stop = true;
  housekeeping.join();
  return measured;
}

void PrintSummary(std::vector<std::unique_ptr<Pipeline>>& pipelines, size_t frames,
                  const Measured& measured) {
  const Totals totals = Count(pipelines, frames);
  const auto count = static_cast<double>(pipelines.size());
  std::printf(
      "gst_live_peer summary: pipelines=%zu frames=%zu median_ms=%.1f p99_ms=%.1f max_ms=%.1f "
      "shown_per_channel=%.1f shed_per_channel=%.1f held_per_channel=%.1f refused_per_channel=0 "
      "rss_mb_per_channel=%.2f cpu_per_channel=%.4f push_late_p99_ms=%.1f "
      "sink_rendered_per_channel=%.1f sink_dropped_per_channel=%.1f sink_latency_ms=%.1f "
      "stamp_lead_ms=%.1f\n",
      pipelines.size(), frames, bench::Percentile(totals.steadyMs, 50),
      bench::Percentile(totals.steadyMs, 99), bench::Percentile(totals.steadyMs, 100),
      static_cast<double>(totals.shown) / count, static_cast<double>(totals.shed) / count,
      static_cast<double>(totals.held) / count, measured.residentPerChannelMb,
      measured.cpuPerChannel, bench::Percentile(measured.lateMs, 99),
      static_cast<double>(totals.sinkRendered) / count,
      static_cast<double>(totals.sinkDropped) / count, measured.sinkLatencyMs,
      measured.stampLeadMs);
  std::fflush(stdout);
}

int Run(const Options& options) {
  bench::Stream stream;
  if (!bench::LoadStream(options.stream, &stream)) {
    return Fail("cannot read " + options.stream);
  }
  const size_t frames = options.frames == 0 ? stream.frameEnds.size()
                                            : std::min(options.frames, stream.frameEnds.size());
  if (const std::string why = LoadPlugins(options.painted); !why.empty()) {
    return Fail(why);
  }
  std::vector<std::unique_ptr<Pipeline>> pipelines;
  for (size_t c = 0; c < options.count; ++c) {
    pipelines.push_back(std::make_unique<Pipeline>(frames));
  }
  // Windows are made before anything is timed or counted, as channels_bench does.
  for (size_t c = 0; c < options.count && options.painted; ++c) {
    const bench::Tile tile = bench::TileOf(c, options.count);
    pipelines[c]->window =
        std::make_unique<bench::BenchWindow>(tile.width, tile.height, tile.x, tile.y);
    if (!pipelines[c]->window->Open()) {
      return Fail("no X display for --window");
    }
  }
  std::printf("gst_live_peer pipeline: %s\n",
              Description(options.painted, bench::TileOf(0, options.count)).c_str());
  const int64_t residentBefore = bench::ResidentBytes();
  for (size_t c = 0; c < options.count; ++c) {
    const std::string why =
        Make(*pipelines[c], Description(options.painted, bench::TileOf(c, options.count)));
    if (!why.empty()) {
      return Fail("pipeline " + std::to_string(c) + ": " + why);
    }
  }
  const Measured measured = FeedAll(pipelines, stream, frames, residentBefore);
  Freeze(pipelines);
  if (options.trace) {
    Trace(*pipelines[0]);
  }
  if (const std::string why = FailureOf(pipelines); !why.empty()) {
    return Fail(why);
  }
  PrintSummary(pipelines, frames, measured);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fputs("usage: gst_live_peer [--window] [--trace] [--frames F] STREAM COUNT\n", stderr);
    return 2;
  }
  XInitThreads();  // the sinks and the windows talk to the X server from many threads
  gst_init(nullptr, nullptr);
  return Run(options);
}
