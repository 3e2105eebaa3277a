// The run records behind the bench page.
#include "runs_api.hpp"

#include "omra/omra.h"
#include "omra/version.h"
#ifdef OMRA_WITH_RECORDS
#include "omra/records.hpp"
#include "omra/run_record.hpp"
#endif
#include "request_fields.hpp"
#include "work_folder.hpp"
// The tool's report module, which the page shares.
#include <report.hpp>

#include <cstdlib>

namespace omra::serve {

using json = nlohmann::ordered_json;

// Only keeps the location. Each query or recording opens its own store, so a store problem shows
// up in that call's answer and not here.
RunsApi::RunsApi(std::string location) : location_(std::move(location)) {}

// OMRA_STORE wins when set and not empty; otherwise the records lie in a file at the root of the
// working folder.
std::string recordsLocation(const WorkFolder &folder) {
    if (const char *env = std::getenv("OMRA_STORE"); env && *env) return env;
    return (folder.root() / "omra-runs.sqlite").string();
}

#ifdef OMRA_WITH_RECORDS

namespace {

// Store errors become a JSON answer with status and message instead of travelling on as
// exceptions, so callers have to look into the answer for them.
json failure(const records::StoreError &e) { return report::storeFailure(e.status(), e.what()); }

// Used by list, show and compare, which only read; recordIn opens the store with the default
// options because it writes.
records::Store reading(const std::string &location) {
    records::StoreOptions options;
    options.readOnly = true;
    return records::Store::open(location, options);
}

json withStore(const records::Store &store, const char *key, const std::string &value) {
    return report::records(store.location(), key, value);
}

}  // namespace

std::string RunsApi::now() { return records::utcNow(); }

// A bad filter and a failing store end differently: the first throws BadRequest, the second
// returns a failure answer. The two try blocks keep them apart.
json RunsApi::list(const json &filter) const {
    records::RunFilter f;
    try {
        f = records::filterFromJson(filter.dump());
    } catch (const std::invalid_argument &e) {
        throw BadRequest(e.what());
    }
    // The empty list depends on both the status and the words "nothing was recorded yet" in the
    // store's message. If that wording changes, a store without records is answered as a failure.
    try {
        records::Store store = reading(location_);
        return withStore(store, "runs", records::summariesJson(store.list(f)));
    } catch (const records::StoreError &e) {
        // Nothing recorded yet is an empty list, not a failure.
        if (e.status() == OMRA_ERR_STORE && std::string(e.what()).find("nothing was recorded yet") != std::string::npos)
            return report::records(location_, "runs", "[]");
        return failure(e);
    }
}

// The fields are checked before the store is opened, so a bad request is reported even when the
// store can't be read. Without `data` the flag is false.
json RunsApi::show(const json &body) const {
    RequestFields f(body, {"run", "data"});
    const std::string run = f.requiredText("run");
    const bool data = f.flag("data");
    try {
        records::Store store = reading(location_);
        // find turns the text that names the run into the id that get needs.
        return withStore(store, "run", records::runJson(store.get(store.find(run), data)));
    } catch (const records::StoreError &e) {
        return failure(e);
    }
}

// Reads the body without RequestFields, so extra fields are ignored here. A body that is no object
// contains no "runs" and gets the same error as a list that is too short.
json RunsApi::compare(const json &body) const {
    if (!body.contains("runs") || !body["runs"].is_array() || body["runs"].size() < 2)
        throw BadRequest("runs: give two or more runs");
    try {
        records::Store store = reading(location_);
        std::vector<std::int64_t> ids;
        // A run may be given as text or as a number: 12 is dumped to "12" and takes the same path
        // through find as the text "12". The ids keep the order of the request, and a run that
        // find rejects with a StoreError fails the whole comparison.
        for (const auto &r : body["runs"]) ids.push_back(store.find(r.is_string() ? r.get<std::string>() : r.dump()));
        return withStore(store, "comparison", records::comparisonJson(records::compareRuns(store, ids)));
    } catch (const records::StoreError &e) {
        return failure(e);
    }
}

namespace {

// The part of the context that tests and sweeps share; recordTest adds the settings path itself.
measurement::RecordContext pageContext(const std::string &platform, const std::string &startedAt) {
    measurement::RecordContext context;
    context.platform = platform;
    context.toolVersion = std::string("omra serve ") + OMRA_VERSION_STRING;
    context.startedAt = startedAt;
    return context;
}

// The record is taken by non-const reference because its id and uid are read back after
// store.record() for the answer.
json recordIn(const std::string &location, records::Run &record) {
    try {
        records::Store store = records::Store::open(location);
        store.record(record);
        return report::recorded(store.location(), record.id, record.uid);
    } catch (const records::StoreError &e) {
        return failure(e);
    }
}

}  // namespace

// startedAt comes from the caller, since by the time the run is recorded its start has passed.
json RunsApi::recordTest(const measurement::TestRun &run, const std::string &settingsPath, const std::string &platform,
                         const std::string &startedAt) const {
    measurement::RecordContext context = pageContext(platform, startedAt);
    context.settingsPath = settingsPath;
    records::Run record = measurement::testRecord(run, context);
    return recordIn(location_, record);
}

// Differs from recordTest in carrying no settings path and in handing `resumed` on to sweepRecord.
json RunsApi::recordSweep(const measurement::SweepRun &run, std::size_t resumed, const std::string &platform,
                          const std::string &startedAt) const {
    records::Run record = measurement::sweepRecord(run, pageContext(platform, startedAt), resumed);
    return recordIn(location_, record);
}

#else

namespace {
// Built with the same report function as real store failures, so callers of list, show and compare
// meet one failure form in both builds.
json unavailable() {
    return report::storeFailure(OMRA_ERR_STORE_LOCATION, "run records are not part of this build");
}
}  // namespace

// Empty text in this build, so callers can't count on a time.
std::string RunsApi::now() { return {}; }
json RunsApi::list(const json &) const { return unavailable(); }
json RunsApi::show(const json &) const { return unavailable(); }
json RunsApi::compare(const json &) const { return unavailable(); }
json RunsApi::recordTest(const measurement::TestRun &, const std::string &, const std::string &,
                         const std::string &) const {
    // Null rather than the failure that the queries return: a caller must tell "not recorded" from
    // the answer recordIn gives.
    return nullptr;
}
json RunsApi::recordSweep(const measurement::SweepRun &, std::size_t, const std::string &, const std::string &) const {
    return nullptr;
}

#endif

}  // namespace omra::serve
