// The bench operations the tool and the bench page share.
#include "operations.hpp"

#include <algorithm>
#include <array>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "omra/simulated_bench.hpp"

namespace omra::operations {

namespace {

// Turns an export's status into a SessionError naming that export, so the functions below can run
// straight on and a failed call never yields a half-filled result.
void check(Status status, const char *exportName, std::string detail = {}) {
    if (status != OMRA_OK) throw SessionError(status, exportName, std::move(detail));
}

}  // namespace

// Copies the export's output fields into a BoardInfo. Both text buffers start zeroed and become
// strings only once check has passed.
BoardInfo readBoardInfo(const Session &boards) {
    boards.requireCaptureBoard(false);
    BoardInfo i;
    char version[5] = {}, text3[8] = {};
    check(omraGetVraxInfo(boards.fpgaHandle(), &i.statusFlags, &i.setupField, &i.clockField,
                          &i.clockFlag, &i.register14Field, &i.register15, version, text3),
          "omraGetVraxInfo");
    i.libraryVersion = version;
    i.identityText = text3;
    return i;
}

// The export is given a pointer and no length, so the values are sized from readableRegisters()
// first; value i belongs to address i.
Registers readAllRegisters(const Session &boards) {
    boards.requireConverter();
    Registers r{readableRegisters(), {}};
    r.values.assign(r.addresses.size(), 0);
    check(omraADCReadAllRegisters(boards.converterHandle(), r.values.data()),
          "omraADCReadAllRegisters", "reading all registers");
    return r;
}

// Results come back in the order asked for, with a repeated address kept as its own entry. The
// export takes the handle by pointer, hence the local copy, which lives until the call returns.
Registers readRegisters(const Session &boards, const std::vector<std::uint16_t> &addresses) {
    boards.requireConverter();
    Registers r{addresses, std::vector<std::uint8_t>(addresses.size(), 0)};
    const std::uint32_t handle = boards.converterHandle();
    check(omraReadRegList(&handle, std::uint32_t(addresses.size()), r.addresses.data(),
                          r.values.data()),
          "omraReadRegList", "reading registers");
    return r;
}

// The two lists must be equally long, since values are read at the same offsets as addresses. An
// empty list makes no call at all, and the result echoes what was sent instead of reading it back.
Registers writeRegisters(const Session &boards, const std::vector<std::uint16_t> &addresses,
                         const std::vector<std::uint8_t> &values) {
    boards.requireConverter();
    Registers r{addresses, values};
    // The count travels in one byte, so longer lists are split: 600 registers go out as 255, 255
    // and 90. When a batch fails the throw ends the loop, but the batches before it have already
    // been sent.
    for (std::size_t at = 0; at < r.addresses.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, r.addresses.size() - at);
        check(omraADCWriteRegisters(boards.converterHandle(), std::uint8_t(n),
                                    r.addresses.data() + at, r.values.data() + at),
              "omraADCWriteRegisters", "writing registers");
    }
    return r;
}

BankComparison compareBanks(const Session &boards, std::uint16_t first, std::uint16_t last) {
    boards.requireConverter();
    std::array<std::uint8_t, 256> bank1{}, bank2{};
    check(omraADCRegComparison(boards.converterHandle(), first, last, bank1.data(), bank2.data()),
          "omraADCRegComparison", "comparing the register banks");
    BankComparison c;
    c.addresses = readableRegisters(first, last);
    // Entry i of each buffer is paired with the i-th readable address, not with first + i, so the
    // export's order and that of readableRegisters must agree.
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
        c.bank1.push_back(bank1[i]);
        c.bank2.push_back(bank2[i]);
        c.differences += bank1[i] != bank2[i];
    }
    return c;
}

ClockTableLine addClockRate(std::uint32_t rate, std::uint8_t windowSelector,
                            const std::string &tablePath) {
    check(omraSetVraxDfsZANParameter(rate, windowSelector, tablePath.c_str()),
          "omraSetVraxDfsZANParameter");
    // The search is pure arithmetic: run again, it names what was appended.
    ClockTableLine line;
    // By now the table has been appended to, so an error thrown here doesn't mean that the file is
    // unchanged.
    check(clockTableLine(rate, windowSelector, line), "omraSetVraxDfsZANParameter");
    return line;
}

// The result's words come from one of two sources: what a bound simulated bench received during
// this call, or a second lookup in the table when there is none. The frequencies are filled in
// only for the simulated bench and otherwise stay 0.
ClockProgramming programClock(const Session &boards, std::uint8_t selector,
                              const std::string &tablePath, std::uint32_t rate, bool flag) {
    boards.requireCaptureBoard();
    SimulatedBench *sim = boundSimulatedBench();
    // The simulated bench's list can already hold words from earlier programming, so its length is
    // noted before the call. With 12 words before and 18 after, only the last 6 are returned.
    const std::size_t before = sim ? sim->synthesizerWords().size() : 0;
    check(omraSetVraxDfsClock(boards.fpgaHandle(), selector, tablePath.c_str(), rate, flag ? 1 : 0),
          "omraSetVraxDfsClock");
    ClockProgramming p;
    if (sim) {
        const std::vector<std::uint32_t> received = sim->synthesizerWords();
        p.words.assign(received.begin() + std::ptrdiff_t(before), received.end());
        p.simulated = true;
        p.outputHz = sim->synthesizerOutputHz();
        p.vcoHz = sim->synthesizerVcoHz();
        p.referenceHz = sim->synthesizerReferenceHz();
    } else {
        // The export has just read the same table, so this gives its words.
        check(synthesizerWords(tablePath, selector, rate, p.words), "omraSetVraxDfsClock");
    }
    return p;
}

std::optional<std::size_t> firstDifference(const std::vector<std::uint8_t> &image,
                                           const std::vector<std::uint8_t> &back) {
    const std::size_t n = std::min(image.size(), back.size());
    for (std::size_t i = 0; i < n; ++i)
        if (image[i] != back[i]) return i;
    // The common part matches here. A short read-back differs where it ends: 3 image bytes against
    // 2 read gives index 2. Extra bytes read past the image don't count as a difference.
    if (back.size() < image.size()) return back.size();
    return std::nullopt;
}

// An empty capture gives an empty list and leaves min and max unset, so it can't be mistaken for
// one whose codes are all 0.
ChannelSummary summarize(const std::vector<std::uint16_t> &codes) {
    ChannelSummary s;
    s.first.assign(codes.begin(), codes.begin() + std::ptrdiff_t(std::min<std::size_t>(5, codes.size())));
    if (!codes.empty()) {
        const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
        s.min = *lo;
        s.max = *hi;
    }
    return s;
}

}  // namespace omra::operations
