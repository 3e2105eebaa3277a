// Registration of the simulated bench's platforms ("sim", "sim:PRESET").
#pragma once

namespace omra::sim {

// Registers "sim" with one argument per preset; the library calls it once
// before its first platform look-up.
void registerPlatforms();

}  // namespace omra::sim
