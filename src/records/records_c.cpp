// The record store in C: handles, JSON texts out, a status and a message
// back; no exception crosses.
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "omra/records.h"
#include "omra/records.hpp"

// Wraps a Store in a handle that C code can hold, and turns its results into JSON text and its
// exceptions into status codes. The calls that open, list, get, compare and record check their
// pointers first, reset their output, then do the work inside guarded(). Returned texts come from
// handOut() and go back through omra_store_free(); a handle goes back through omra_store_close().
struct omra_store {
    omra::records::Store store;
};

namespace {

// Cuts text that does not fit and still terminates it: a size of 8 keeps 7 bytes. A null buffer or
// zero size is skipped, so callers may do without a message.
void copyText(char *out, std::uint32_t size, const std::string &text) {
    if (!out || size == 0) return;
    const std::size_t n = std::min<std::size_t>(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Uses malloc because omra_store_free() releases the text with free(). The extra byte carries the
// terminator.
char *handOut(const std::string &text) {
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// Clears the message first, so success leaves it empty. A StoreError passes on its own status;
// other exceptions become OMRA_ERR_FAILED, and the last handler keeps unknown ones from leaving
// through a C function.
template <class F> std::int32_t guarded(char *message, std::uint32_t size, F &&f) {
    copyText(message, size, "");
    try {
        f();
        return OMRA_OK;
    } catch (const omra::records::StoreError &e) {
        copyText(message, size, e.what());
        return e.status();
    } catch (const std::invalid_argument &e) {
        copyText(message, size, e.what());
        return OMRA_ERR_FAILED;
    } catch (const std::exception &e) {
        copyText(message, size, e.what());
        return OMRA_ERR_FAILED;
    } catch (...) {
        copyText(message, size, "run records: an unknown failure");
        return OMRA_ERR_FAILED;
    }
}

}  // namespace

extern "C" std::int32_t omra_store_open(const char *location, int readOnly, omra_store **store, char *message,
                                        std::uint32_t messageSize) {
    // Checked outside guarded(), since the next step writes through the pointer. After a failed
    // open the handle stays null, which omra_store_close() accepts.
    if (!store) {
        copyText(message, messageSize, "omra_store_open: no place for the store");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    *store = nullptr;
    return guarded(message, messageSize, [&] {
        omra::records::StoreOptions options;
        options.readOnly = readOnly != 0;
        const std::string where =
            location && *location ? std::string(location) : omra::records::defaultStoreLocation();
        *store = new omra_store{omra::records::Store::open(where, options)};
    });
}

extern "C" void omra_store_close(omra_store *store) { delete store; }

extern "C" std::int32_t omra_store_list(omra_store *store, const char *filterJson, char **json, char *message,
                                        std::uint32_t messageSize) {
    if (!store || !json) {
        copyText(message, messageSize, "omra_store_list: no store or no place for the result");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    *json = nullptr;
    return guarded(message, messageSize, [&] {
        // A null filter is passed on as empty text.
        const omra::records::RunFilter filter = omra::records::filterFromJson(filterJson ? filterJson : "");
        *json = handOut(omra::records::summariesJson(store->store.list(filter)));
    });
}

extern "C" std::int32_t omra_store_get(omra_store *store, const char *run, int withData, char **json, char *message,
                                       std::uint32_t messageSize) {
    if (!store || !run || !json) {
        copyText(message, messageSize, "omra_store_get: no store, run or place for the result");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    *json = nullptr;
    return guarded(message, messageSize, [&] {
        // The run arrives as text, and find() turns it into the id that get() takes.
        const std::int64_t id = store->store.find(run);
        *json = handOut(omra::records::runJson(store->store.get(id, withData != 0)));
    });
}

extern "C" std::int32_t omra_store_compare(omra_store *store, const char *runsJson, char **json, char *message,
                                           std::uint32_t messageSize) {
    if (!store || !runsJson || !json) {
        copyText(message, messageSize, "omra_store_compare: no store, runs or place for the result");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    *json = nullptr;
    return guarded(message, messageSize, [&] {
        // With exceptions off, malformed JSON yields a discarded value, which is not an array, so
        // one check covers both bad syntax and a wrong shape.
        const auto j = nlohmann::json::parse(runsJson, nullptr, false);
        if (!j.is_array() || j.empty()) throw std::invalid_argument("omra_store_compare: give a JSON array of runs");
        std::vector<std::int64_t> ids;
        // Accepts numbers as well as strings: 12 is dumped as "12" and looked up like the string
        // "12". The ids keep the array's order, which decides the order of the compared runs.
        for (const auto &r : j)
            ids.push_back(store->store.find(r.is_string() ? r.get<std::string>() : r.dump()));
        *json = handOut(omra::records::comparisonJson(omra::records::compareRuns(store->store, ids)));
    });
}

extern "C" std::int32_t omra_store_record(omra_store *store, const char *runJson, std::int64_t *id, char *message,
                                          std::uint32_t messageSize) {
    if (!store || !runJson) {
        copyText(message, messageSize, "omra_store_record: no store or no run");
        return OMRA_ERR_NULL_ARGUMENT;
    }
    // The id is optional; it stays 0 unless record() returns.
    if (id) *id = 0;
    return guarded(message, messageSize, [&] {
        omra::records::Run run = omra::records::runFromJson(runJson);
        const std::int64_t recorded = store->store.record(run);
        if (id) *id = recorded;
    });
}

// Has no message buffer; a location too long for out is cut and still reported as OMRA_OK.
extern "C" std::int32_t omra_store_location(omra_store *store, char *out, std::uint32_t outSize) {
    if (!store || !out) return OMRA_ERR_NULL_ARGUMENT;
    copyText(out, outSize, store->store.location());
    return OMRA_OK;
}

extern "C" void omra_store_free(char *json) { std::free(json); }
