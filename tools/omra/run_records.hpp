// The tool's side of run records: the options that say where a run is
// recorded (--store, --no-store, --part, --label, --note) and the recording
// itself, whose outcome goes into the command's output. A store that fails
// never hides the run: the results file is already written, the error says
// why nothing was recorded, and the tool exits 1. A tool built without run
// records (the Windows tool) records nothing and says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "omra/measurement.hpp"
#include "omra/sweep.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace CLI {
class App;
}

namespace omra::tool {

struct RecordOptions {
    std::string store;  // empty: OMRA_STORE, else omra-runs.sqlite here
    bool noStore = false;
    std::string part;
    std::vector<std::string> labels;
    std::string note;
    bool keepSamples = false;
    bool noSpectrum = false;
};

// Adds the recording options to a command; `samplesFlag` adds --keep-samples.
void addRecordOptions(CLI::App &command, const std::shared_ptr<RecordOptions> &options, bool samplesFlag);

// The time a run starts, for its record (ISO 8601 UTC).
std::string runStartTime();

// Records a test run unless --no-store. Returns the "record" member of the
// command's JSON (null with --no-store; {"ok", "store", "run", "uid"}; or
// {"ok": false, "status", "error"}) and appends a line for people to `text`.
report::json recordTest(Tool &tool, const RecordOptions &options, const measurement::TestRun &run,
                const std::string &settingsPath, const std::string &startedAt, std::string &text);

// Records a sweep (resumed points included; `resumed` of them came from
// an earlier run's table).
report::json recordSweep(Tool &tool, const RecordOptions &options, const measurement::SweepRun &run, std::size_t resumed,
                 const std::string &startedAt, std::string &text);

// Records a kept capture of both channels, with the board's identity text
// and library version.
report::json recordCapture(Tool &tool, const RecordOptions &options, const std::vector<std::uint16_t> &ch0,
                   const std::vector<std::uint16_t> &ch1, int deviceType, const std::string &boardIdentity,
                   const std::string &libraryVersion, std::string &text);

}  // namespace omra::tool
