// The platforms built into the library, registered once before the first
// platform look-up.
#pragma once

namespace omra::frame {

void registerBuiltinPlatforms();

}  // namespace omra::frame
