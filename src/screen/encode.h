// Screenshots as the assistant receives them: downscaled to the frame with a box filter and
// encoded as JPEG.
#pragma once

#include <string_view>

#include "base/error.h"
#include "screen/image.h"
#include "screen/shot.h"

namespace orvane::screen {

inline constexpr int kJpegQuality = 70;

// Averages every source pixel that falls into each target pixel's box. A target pixel whose
// box holds no source pixel (only when enlarging past the source's edge) stays black. The
// result has four bytes a pixel: kBgrx from a kBgrx source, kRgbx from the others.
Image Downscale(const ImageView& source, int width, int height);

// Downscales `image` to the frame's W × H (an image of that size is used as it is), encodes
// it as JPEG of quality 70 and returns it in standard base64. Large images are downscaled on
// a second thread while this one encodes the rows already done (see Encoder, which capture
// backends keep to have that thread ready).
Result<Shot> Encode(const ImageView& image, const Frame& frame);

// The JPEG bytes alone, for callers that measure or store them.
Result<std::string> EncodeJpeg(const ImageView& image);

// Decodes a JPEG file's bytes into RGB pixels. Images of more than kMaxDecodedPixels pixels
// are refused before any memory is taken for them.
inline constexpr size_t kMaxDecodedPixels = size_t{1} << 27;
Result<Image> DecodeJpeg(std::string_view jpeg);

}  // namespace orvane::screen
