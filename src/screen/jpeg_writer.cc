#include "screen/internal/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>

namespace orvane::screen {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to
// Compress, whose frame holds nothing with a destructor.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JumpOut(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  info->err->format_message(info, error->message);
  std::longjmp(error->jump, 1);
}

J_COLOR_SPACE ColorSpace(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRgb:
      return JCS_EXT_RGB;
    case PixelFormat::kRgbx:
      return JCS_EXT_RGBX;
    case PixelFormat::kBgrx:
      return JCS_EXT_BGRX;
  }
  return JCS_EXT_RGB;
}

// The compressed file, in a buffer of the caller's: libjpeg's own memory destination keeps its
// latest buffer to itself until compression finishes, so a compression given up half way
// could not free it. Kept outside Compress's frame, where a jump back leaves it intact.
struct Output {
  jpeg_destination_mgr manager;  // first: libjpeg's pointer to it is a pointer to the Output
  unsigned char* data = nullptr;  // malloc'ed; the caller frees it
  size_t capacity = 0;
  size_t size = 0;  // once compression has finished
};

Output& OutputOf(j_compress_ptr info) { return *reinterpret_cast<Output*>(info->dest); }

void StartOutput(j_compress_ptr info) {
  Output& out = OutputOf(info);
  // About twice what a screenshot takes at quality 70, so that it rarely grows.
  out.capacity = std::max<size_t>(size_t{1} << 14, size_t{info->image_width} * info->image_height / 2);
  out.data = static_cast<unsigned char*>(std::malloc(out.capacity));
  if (out.data == nullptr) ERREXIT(info, JERR_OUT_OF_MEMORY);
  out.manager.next_output_byte = out.data;
  out.manager.free_in_buffer = out.capacity;
}

// Called when the buffer is full.
boolean GrowOutput(j_compress_ptr info) {
  Output& out = OutputOf(info);
  size_t capacity = out.capacity * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(out.data, capacity));
  if (grown == nullptr) ERREXIT(info, JERR_OUT_OF_MEMORY);
  out.data = grown;
  out.manager.next_output_byte = grown + out.capacity;
  out.manager.free_in_buffer = capacity - out.capacity;
  out.capacity = capacity;
  return TRUE;
}

void EndOutput(j_compress_ptr info) {
  Output& out = OutputOf(info);
  out.size = out.capacity - out.manager.free_in_buffer;
}

// Returns false with `error->message` set when libjpeg fails. Only plain data lives in this
// frame, as the jump back skips destructors.
bool Compress(const ImageView& image, int quality, const RowsReady* ready, ErrorJump* error,
              jpeg_compress_struct* info, Output* out) {
  info->err = jpeg_std_error(&error->manager);
  error->manager.error_exit = JumpOut;
  if (setjmp(error->jump) != 0) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  out->manager.init_destination = StartOutput;
  out->manager.empty_output_buffer = GrowOutput;
  out->manager.term_destination = EndOutput;
  info->dest = &out->manager;
  info->image_width = static_cast<JDIMENSION>(image.width);
  info->image_height = static_cast<JDIMENSION>(image.height);
  info->in_color_space = ColorSpace(image.format);
  info->input_components = BytesPerPixel(image.format);
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  // TurboJPEG's choice: the fast DCT below quality 96, where its loss does not show.
  info->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(info, JCS_YCbCr);
  info->comp_info[0].h_samp_factor = 2;
  info->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) info->comp_info[c].h_samp_factor = info->comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(info, TRUE);
  constexpr int kBatch = 16;  // one band of 4:2:0 blocks
  JSAMPROW rows[kBatch];
  int available = image.height;
  while (info->next_scanline < info->image_height) {
    int next = static_cast<int>(info->next_scanline);
    if (ready != nullptr && *ready) {
      int wanted = std::min(next + kBatch, image.height);
      available = (*ready)(wanted);
      if (available < wanted) {
        std::snprintf(error->message, sizeof error->message, "the image's rows stopped coming");
        jpeg_destroy_compress(info);
        return false;
      }
    }
    int count = std::min({kBatch, available - next, image.height - next});
    for (int i = 0; i < count; ++i) {
      rows[i] = const_cast<JSAMPROW>(image.pixels + static_cast<size_t>(next + i) * image.stride);
    }
    jpeg_write_scanlines(info, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

}  // namespace

Result<std::string> CompressRows(const ImageView& image, int quality, const RowsReady& ready) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
    return Fail("could not encode the screenshot: the image is empty");
  }
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return Failf("could not encode the screenshot: it is too large ({}\u00d7{})", image.width,
                 image.height);
  }
  ErrorJump error{};
  jpeg_compress_struct info{};
  Output out{};
  bool done = Compress(image, quality, &ready, &error, &info, &out);
  std::string jpeg;
  if (done) jpeg.assign(reinterpret_cast<const char*>(out.data), out.size);
  std::free(out.data);
  if (!done) return Failf("could not encode the screenshot: {}", error.message);
  return jpeg;
}

}  // namespace orvane::screen
