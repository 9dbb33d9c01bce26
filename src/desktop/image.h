#pragma once
// Image decoding offered by the desktop backend.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "desktop/desktop.h"

namespace lunvor::desktop {

/// Decodes PNG bytes into 8-bit RGBA pixels (an opaque image gets alpha 255).
Result<RgbaImage> decode_png(std::span<const uint8_t> png);

}  // namespace lunvor::desktop
