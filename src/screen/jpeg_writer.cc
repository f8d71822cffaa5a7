#include "screen/internal/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <algorithm>
#include <cstring>

#include <turbojpeg.h>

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
  out.capacity =
      std::max<size_t>(size_t{1} << 14, size_t{info->image_width} * info->image_height / 2);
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

// What Compress reads: the rows of a picture, or planes.
struct Input {
  int width = 0, height = 0;
  const ImageView* image = nullptr;
  const Planes* planes = nullptr;
};

constexpr int kBand = 16;  // rows of one band of 4:2:0 blocks

int PaddedTo16(int n) { return (n + 15) / 16 * 16; }

void WriteRows(jpeg_compress_struct* info, const ImageView& image, int first, int count) {
  JSAMPROW rows[kBand];
  for (int i = 0; i < count; ++i) {
    rows[i] = const_cast<JSAMPROW>(image.pixels + static_cast<size_t>(first + i) * image.stride);
  }
  jpeg_write_scanlines(info, rows, static_cast<JDIMENSION>(count));
}

void WriteBand(jpeg_compress_struct* info, const Planes& planes, int first) {
  JSAMPROW y[kBand], cb[kBand / 2], cr[kBand / 2];
  JSAMPARRAY band[3] = {y, cb, cr};
  auto y_stride = static_cast<size_t>(planes.padded_width());
  size_t c_stride = y_stride / 2;
  for (int i = 0; i < kBand; ++i) y[i] = planes.y() + (first + i) * y_stride;
  for (int i = 0; i < kBand / 2; ++i) {
    cb[i] = planes.cb() + (first / 2 + i) * c_stride;
    cr[i] = planes.cr() + (first / 2 + i) * c_stride;
  }
  jpeg_write_raw_data(info, band, kBand);
}

// Returns false with `error->message` set when libjpeg fails. Only plain data lives in this
// frame, as the jump back skips destructors.
bool Compress(const Input& input, int quality, const RowsReady* ready, ErrorJump* error,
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
  info->image_width = static_cast<JDIMENSION>(input.width);
  info->image_height = static_cast<JDIMENSION>(input.height);
  info->in_color_space = input.planes ? JCS_YCbCr : ColorSpace(input.image->format);
  info->input_components = input.planes ? 3 : BytesPerPixel(input.image->format);
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  // TurboJPEG's choice: the fast DCT below quality 96, where its loss does not show.
  info->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(info, JCS_YCbCr);
  info->comp_info[0].h_samp_factor = 2;
  info->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info->comp_info[c].h_samp_factor = info->comp_info[c].v_samp_factor = 1;
  }
  info->raw_data_in = input.planes != nullptr;
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    int next = static_cast<int>(info->next_scanline);
    int wanted = std::min(next + kBand, input.height);
    int available = input.height;
    if (ready != nullptr && *ready) available = (*ready)(wanted);
    if (available < wanted) {
      std::snprintf(error->message, sizeof error->message, "the image's rows stopped coming");
      jpeg_destroy_compress(info);
      return false;
    }
    if (input.planes) {
      WriteBand(info, *input.planes, next);
    } else {
      WriteRows(info, *input.image, next, std::min(kBand, input.height - next));
    }
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

Result<std::string> Run(const Input& input, int quality, const RowsReady& ready) {
  if (input.width > JPEG_MAX_DIMENSION || input.height > JPEG_MAX_DIMENSION) {
    return Failf("could not encode the screenshot: it is too large ({}\u00d7{})", input.width,
                 input.height);
  }
  ErrorJump error{};
  jpeg_compress_struct info{};
  Output out{};
  bool done = Compress(input, quality, &ready, &error, &info, &out);
  std::string jpeg;
  if (done) jpeg.assign(reinterpret_cast<const char*>(out.data), out.size);
  std::free(out.data);
  if (!done) return Failf("could not encode the screenshot: {}", error.message);
  return jpeg;
}

}  // namespace

Result<std::string> CompressRows(const ImageView& image, int quality, const RowsReady& ready) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
    return Fail("could not encode the screenshot: the image is empty");
  }
  return Run({.width = image.width, .height = image.height, .image = &image}, quality, ready);
}

Result<std::string> CompressPlanes(const Planes& planes, int quality, const RowsReady& ready) {
  if (planes.width() <= 0 || planes.height() <= 0) {
    return Fail("could not encode the screenshot: the image is empty");
  }
  return Run({.width = planes.width(), .height = planes.height(), .planes = &planes}, quality,
             ready);
}

Planes::Planes(int width, int height)
    : width_(width),
      height_(height),
      padded_width_(PaddedTo16(width)),
      padded_height_(PaddedTo16(height)),
      storage_(new uint8_t[size_t(padded_width_) * padded_height_ * 3 / 2]) {}

PlaneConverter::PlaneConverter() = default;

PlaneConverter::~PlaneConverter() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

bool PlaneConverter::Convert(uint8_t* pixels, size_t stride, PixelFormat format, int first,
                             int last, const Planes& planes) {
  if (handle_ == nullptr) handle_ = tjInitCompress();  // only for a thread that converts
  if (handle_ == nullptr) return false;
  const int width = planes.width();
  const int padded = planes.padded_width();
  // libjpeg repeats the last column to fill the last blocks before it converts and
  // downsamples, and the last row to make the rows even.
  for (int y = first; y < last; ++y) {
    uint8_t* row = pixels + y * stride;
    for (int x = width; x < padded; ++x) std::memcpy(row + x * 4, row + (width - 1) * 4, 4);
  }
  int rows = last - first;
  if (rows % 2 != 0) {
    std::memcpy(pixels + last * stride, pixels + (last - 1) * stride, size_t(padded) * 4);
    ++rows;
  }
  const size_t c_offset = size_t(first / 2) * (padded / 2);
  unsigned char* band[3] = {planes.y() + size_t(first) * padded, planes.cb() + c_offset,
                            planes.cr() + c_offset};
  int strides[3] = {padded, padded / 2, padded / 2};
  int pixel_format = format == PixelFormat::kBgrx ? TJPF_BGRX : TJPF_RGBX;
  if (tjEncodeYUVPlanes(handle_, pixels + first * stride, padded, static_cast<int>(stride), rows,
                        pixel_format, band, strides, TJSAMP_420, 0) != 0) {
    return false;
  }
  // Below the image, the last row of each plane fills the last blocks.
  for (int r = rows; r < kBand; ++r) {
    std::memcpy(band[0] + r * padded, band[0] + (rows - 1) * padded, padded);
  }
  for (int c = 1; c < 3; ++c) {
    for (int r = rows / 2; r < kBand / 2; ++r) {
      std::memcpy(band[c] + r * (padded / 2), band[c] + (rows / 2 - 1) * (padded / 2), padded / 2);
    }
  }
  return true;
}

}  // namespace orvane::screen
