/// @file
/// A test run, a sweep, or a capture the user keeps, as a run record
/// (omra/records.hpp): the measurement workflow's rows and plan with the
/// context the host knows (part, labels, platform, its own version).
///
/// Link `omra_measurement` (built with run records where SQLite is found).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "omra/measurement.hpp"
#include "omra/records.hpp"
#include "omra/sweep.hpp"

namespace omra::measurement {

/// What the host adds to a run's record.
struct RecordContext {
    std::string part;                 ///< the user's id of the part under test
    std::vector<std::string> labels;  ///< the user's labels
    std::string platform;             ///< the platform the run used
    std::string toolVersion;          ///< "omra 1.1.0", say
    std::string settingsPath;         ///< the settings file (its text is read into the record)
    std::string startedAt;            ///< ISO 8601 UTC; empty: when the record is made
    std::string note;                 ///< free text
    bool keepSpectrum = true;         ///< each row's spectrum (float32 dBFS, compressed)
    /// The last trial's codes with each channel's last row (compressed).
    bool keepSamples = false;
};

/// A test run as a record: its plan, every row with its figures, and what
/// the context asks to keep.
records::Run testRecord(const TestRun &run, const RecordContext &context);

/// A sweep as a record: the plan file's text, the bench's identity, a row
/// per point and channel with the trials' mean figures; the point's
/// parameters (variant, rates, level, generator level, verdict, each
/// figure's min/max/std) as the row's point parameters. The register
/// variants' files make the register digest. A resumed sweep says in its
/// note that its first `resumed` rows came from the earlier run's table.
records::Run sweepRecord(const SweepRun &run, const RecordContext &context, std::size_t resumed = 0);

/// A kept capture as a record: one row per channel with its codes and no
/// figures (`channels` names the converter channels of `codes`).
records::Run captureRecord(const std::vector<std::vector<std::uint16_t>> &codes, const std::vector<int> &channels,
                           double fsHz, int deviceType, const RecordContext &context);

}  // namespace omra::measurement
