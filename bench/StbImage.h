// stb_image and stb_image_write as the benchmark builds them (StbImage.cpp).
#pragma once

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace bench {

// Warm regime: a freed picture is kept and handed to the next open of the
// same size. Editor regime: every picture is new.
void StbReuseLargeBlocks(bool reuse);

}  // namespace bench
