// The platforms built into the library, registered once before the first
// platform look-up. Its definition is generated (builtin_platforms.cpp.in).
#pragma once

namespace omra::frame {

void registerBuiltinPlatforms();

}  // namespace omra::frame
