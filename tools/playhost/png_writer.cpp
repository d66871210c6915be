/*
 * Writes an RGB picture to a PNG file through libpng. The picture's size is checked before the
 * file is created, so a bad picture leaves no file behind. Rows then go out from top to bottom,
 * and each failure the function detects comes back as false with a reason.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace playhost {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// libpng's own error handler ends the program (no jump buffer is set here);
// the picture is checked first, so that libpng gets only what it accepts.
class PngStruct {
 public:
  PngStruct() : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)) {
    if (png_ != nullptr) {
      info_ = png_create_info_struct(png_);
    }
  }
  // libpng accepts null structures here, so this also serves when either creation failed.
  ~PngStruct() { png_destroy_write_struct(&png_, &info_); }
  PngStruct(const PngStruct&) = delete;
  PngStruct& operator=(const PngStruct&) = delete;

  bool Ready() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
  // Three bytes per pixel without row padding: a 4 by 2 picture must hold exactly 24 bytes, or the
  // row pointers below would run past the buffer.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
    *error = "no picture for " + path;
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  // Declared after file, so it is destroyed first and the FILE that libpng writes to outlives it.
  PngStruct png;
  if (!png.Ready()) {
    *error = "no memory for " + path;
    return false;
  }
  png_init_io(png.png(), file.get());
  png_set_IHDR(png.png(), png.info(), static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png.png(), png.info());
  const size_t stride = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png.png(), image.rgb.data() + static_cast<size_t>(y) * stride);
  }
  png_write_end(png.png(), nullptr);
  if (std::ferror(file.get()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace playhost
