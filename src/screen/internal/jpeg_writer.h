// JPEG compression of an image whose rows may still be arriving, through libjpeg's scanline
// interface, with the settings of TurboJPEG's 4:2:0 compression (so the bytes are the same as
// tjCompress2 writes).
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "screen/image.h"

namespace orvane::screen {

// `ready(n)` returns how many of the image's first rows are written, waiting until at least
// `n` are, or fewer than `n` when the rest will never come. It is absent when every row is
// there from the start.
using RowsReady = std::function<int(int rows)>;

Result<std::string> CompressRows(const ImageView& image, int quality, const RowsReady& ready);

}  // namespace orvane::screen
