#pragma once

// What the machine draws with.

namespace quenfold::platform {

// Whether a graphics card's driver is there to render with: a DRM render node
// (/dev/dri/renderD*), and software GL not forced (LIBGL_ALWAYS_SOFTWARE).
// Without one, GL runs on the CPU (Mesa's llvmpipe).
bool has_graphics_card();

}  // namespace quenfold::platform
