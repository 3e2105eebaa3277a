// Recording a run from a command of the tool.
#include "run_records.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

#include "omra/omra.h"
#include "omra/version.h"
#ifdef OMRA_WITH_RECORDS
#include "omra/records.hpp"
#include "omra/run_record.hpp"
#endif

namespace omra::tool {

// Offers the recording options to a command and turns a finished test, sweep or capture into a
// stored record. With OMRA_WITH_RECORDS defined, each record function stops at --no-store, gathers
// the options through contextOf, has the measurement library build a records::Run and hands it to
// record, which writes it and returns the JSON answer. Without it, the same functions answer
// through unavailable. A caller takes runStartTime before the run and passes that text on
// afterwards.
void addRecordOptions(CLI::App &c, const std::shared_ptr<RecordOptions> &o, bool samplesFlag) {
    // CLI11 keeps references to these members and fills them while parsing, so the options object
    // must live until then; the command's callback should hold its own copy of the shared pointer.
    c.add_option("--store", o->store,
                 "Where to record the run: an SQLite file or a postgresql:// URL (no password: use "
                 "~/.pgpass); default OMRA_STORE, else omra-runs.sqlite here");
    c.add_flag("--no-store", o->noStore, "Record nothing");
    c.add_option("--part", o->part, "The part under test, as the record names it");
    c.add_option("--label", o->labels, "A label of the record (again for more)");
    c.add_option("--note", o->note, "A note kept with the record");
    c.add_flag("--no-spectrum", o->noSpectrum, "Keep no spectra in the record");
    // On a command without this flag keepSamples stays at its default, false.
    if (samplesFlag) c.add_flag("--keep-samples", o->keepSamples, "Keep the last capture's codes in the record");
}

#ifdef OMRA_WITH_RECORDS

namespace {

// Fills what all kinds of run share. The settings path and start time are left for the caller, and
// recordCapture sets neither.
measurement::RecordContext contextOf(Tool &tool, const RecordOptions &o) {
    measurement::RecordContext c;
    c.part = o.part;
    c.labels = o.labels;
    c.note = o.note;
    c.platform = tool.platformName();
    c.toolVersion = std::string("omra ") + OMRA_VERSION_STRING;
    // The option is a negative and the context a positive, hence the inversion.
    c.keepSpectrum = !o.noSpectrum;
    c.keepSamples = o.keepSamples;
    return c;
}

// `run` is not const because its id and uid are read back after the store has taken it.
report::json record(Tool &tool, const RecordOptions &o, records::Run &run, std::string &text) {
    const std::string location = o.store.empty() ? records::defaultStoreLocation() : o.store;
    // Opening and writing share one try, so a StoreError from either becomes an answer and the
    // command's own results still go out. Other exceptions pass through.
    try {
        records::Store store = records::Store::open(location);
        store.record(run);
        text += "recorded as run " + std::to_string(run.id) + " in " + store.location() + "\n";
        return report::recorded(store.location(), run.id, run.uid);
    } catch (const records::StoreError &e) {
        // With --json the error is already in the returned member, so the line for people is left
        // out.
        if (!tool.json()) std::cerr << "omra: not recorded: " << e.what() << '\n';
        // An earlier failure keeps its status: 2 stays 2, and 0 becomes 1.
        if (tool.exitStatus() == 0) tool.setExitStatus(1);
        return report::storeFailure(e.status(), e.what());
    }
}

}  // namespace

std::string runStartTime() { return records::utcNow(); }

report::json recordTest(Tool &tool, const RecordOptions &o, const measurement::TestRun &run, const std::string &settingsPath,
                const std::string &startedAt, std::string &text) {
    // nullptr becomes a JSON null, and no store is opened.
    if (o.noStore) return nullptr;
    measurement::RecordContext context = contextOf(tool, o);
    context.settingsPath = settingsPath;
    context.startedAt = startedAt;
    records::Run r = measurement::testRecord(run, context);
    return record(tool, o, r, text);
}

report::json recordSweep(Tool &tool, const RecordOptions &o, const measurement::SweepRun &run, std::size_t resumed,
                 const std::string &startedAt, std::string &text) {
    if (o.noStore) return nullptr;
    measurement::RecordContext context = contextOf(tool, o);
    context.startedAt = startedAt;
    records::Run r = measurement::sweepRecord(run, context, resumed);
    return record(tool, o, r, text);
}

report::json recordCapture(Tool &tool, const RecordOptions &o, const std::vector<std::uint16_t> &ch0,
                   const std::vector<std::uint16_t> &ch1, int deviceType, const std::string &boardIdentity,
                   const std::string &libraryVersion, std::string &text) {
    if (o.noStore) return nullptr;
    // The channel numbers line up with the code vectors: ch0 with 0, ch1 with 1.
    records::Run r = measurement::captureRecord({ch0, ch1}, {0, 1}, std::nan(""), deviceType, contextOf(tool, o));
    // Set after the record is built, as captureRecord is not given them, and before record stores
    // it.
    r.boardIdentity = boardIdentity;
    r.libraryVersion = libraryVersion;
    return record(tool, o, r, text);
}

#else

namespace {
// Recording is on by default; only a store asked for by name is missed.
report::json unavailable(Tool &tool, const RecordOptions &o) {
    // Without --store the answer is null, just as with --no-store, so a plain command prints no
    // complaint in this build.
    if (o.noStore || o.store.empty()) return nullptr;
    if (!tool.json()) std::cerr << "omra: not recorded: run records are not part of this build of the tool\n";
    return report::storeFailure(OMRA_ERR_STORE_LOCATION, "run records are not part of this build of the tool");
}
}  // namespace

// Empty, as the functions below ignore the start time.
std::string runStartTime() { return {}; }

report::json recordTest(Tool &tool, const RecordOptions &o, const measurement::TestRun &, const std::string &,
                const std::string &, std::string &) {
    // The signatures match those of the recording build, so callers need no #ifdef; `text` is left
    // as it was.
    return unavailable(tool, o);
}

report::json recordSweep(Tool &tool, const RecordOptions &o, const measurement::SweepRun &, std::size_t, const std::string &,
                 std::string &) {
    return unavailable(tool, o);
}

report::json recordCapture(Tool &tool, const RecordOptions &o, const std::vector<std::uint16_t> &,
                   const std::vector<std::uint16_t> &, int, const std::string &, const std::string &, std::string &) {
    return unavailable(tool, o);
}

#endif

}  // namespace omra::tool
