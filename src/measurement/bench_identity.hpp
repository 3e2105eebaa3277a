// What a run names of the bench it ran on: the capture board's identity text
// with the device type the captures used, and the libraries' versions. The
// test and the sweep record the same words.
#pragma once

#include <cstdint>
#include <string>

#include "omra/session.hpp"

namespace omra::measurement {

struct BenchIdentity {
    std::string bench;           // "capture board 'VRAX', device type 27"
    std::string libraryVersion;  // "bench library V1.1, analysis library 1.0.0"
};

// Reads it through omraGetVraxInfo. @throws MeasurementError
BenchIdentity benchIdentity(const Session &boards, std::uint8_t deviceType);

}  // namespace omra::measurement
