// Every export that reaches a device, run once cleanly to list its device
// calls, then once per call with that call failing (and, in a capture, with
// each FIFO read delivering short): the status is the one the export names
// for that step or the device library's own, no channel is left open that was
// not handed out, and the same export succeeds on the next call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using sim::CallRecord;
using sim::Op;

// What a failing device library says; no status of the library's own.
constexpr Status injected = 0x4D;

// A bench after a search, with its handles, as a host holds it.
struct Session {
    sim::Bench sim;
    BenchBinding bound{sim.bench};
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;

    Session() {
        // An erase as long as a real chip's takes 35 s of polls: a short one
        // shows the same calls.
        sim.parts.flash->chipEraseUs = 20'000;
    }
    sim::SimBench &bench() { return sim.bench; }

    void search() {
        ASSERT_EQ(0, omraSearchBoard(&fpga, &fifo, &converter, &deviceType));
        bench().clearLog();
    }
    // Channels the host holds: those the search handed out.
    std::size_t handedOut() const { return (fpga != 0) + (fifo != nullptr) + (converter != 0); }
};

// A failure the sweep makes: the call, and how it fails.
struct Fault {
    Op op;
    int line;            // chip-select line of a transaction, else -1
    std::uint64_t nth;   // 1-based among the calls of op (any line)
    bool shortRead;      // a FIFO read delivering one byte less, not failing
};

// What the export returns with that fault.
struct Outcome {
    enum Kind { handedOn, code, ignored, retried } kind = handedOn;
    std::int32_t value = 0;
};
Outcome handedOn() { return {Outcome::handedOn, 0}; }
Outcome code(std::int32_t c) { return {Outcome::code, c}; }
// The export does not look at that call's status and succeeds.
Outcome ignored() { return {Outcome::ignored, 0}; }
// The export makes the call again and succeeds.
Outcome retried() { return {Outcome::retried, 0}; }

// A call of the clean run the sweep makes fail, where it stands.
struct Point {
    Fault fault;
    int reg = -1;            // FPGA register of a transaction on line 1
    std::size_t regNth = 0;  // 1-based among the accesses to that register
    std::size_t regCount = 0;
};

// One rule of an export's table: the faults it covers and their outcome.
struct Rule {
    const char *why;
    std::function<bool(const Point &)> covers;
    Outcome outcome;
};

std::function<bool(const Point &)> opIs(Op op) {
    return [op](const Point &p) { return p.fault.op == op; };
}
std::function<bool(const Point &)> nthOf(Op op, std::uint64_t nth) {
    return [op, nth](const Point &p) { return p.fault.op == op && p.fault.nth == nth; };
}
bool anyCall(const Point &) { return true; }

struct ExportCase {
    const char *name = "";
    std::function<void(Session &)> arrange{};  // files, state; after the search
    std::function<std::int32_t(Session &)> call{};
    std::vector<Rule> rules{};                  // first match wins; else handed on
    // Channels open after a failure: the session's handed-out ones unless given.
    std::function<std::size_t(Session &)> openAfter{};
    bool searchFirst = true;
    // The next call, once the fault is gone: the same call unless given.
    std::function<std::int32_t(Session &)> next{};
};

void PrintTo(const ExportCase &c, std::ostream *os) { *os << c.name; }

std::string describe(const Fault &f) {
    std::ostringstream s;
    s << sim::opName(f.op) << " #" << f.nth;
    if (f.line >= 0) s << " on line " << f.line;
    if (f.shortRead) s << " delivering short";
    return s.str();
}

// The device calls of a clean run, sleeps left out. Of a run of identical
// calls one after the other (a poll) the first and the last are kept: the
// ones between take the same path. Every FIFO read is also made short.
std::vector<Point> faultPoints(const std::vector<CallRecord> &log) {
    auto same = [](const CallRecord &a, const CallRecord &b) {
        return a.op == b.op && a.line == b.line && a.handle == b.handle && a.control == b.control &&
               (a.op != Op::writeTransaction || a.data == b.data);
    };
    auto registerOf = [](const CallRecord &c) {
        const bool access = c.op == Op::writeTransaction || c.op == Op::readTransaction;
        return access && c.line == 1 && !c.control.empty() ? int(c.control[0] & 0x7F) : -1;
    };
    std::vector<std::size_t> regCount(128, 0);
    for (const auto &c : log)
        if (int r = registerOf(c); r >= 0) ++regCount[std::size_t(r)];

    std::vector<Point> out;
    std::vector<std::uint64_t> seen(32, 0);
    std::vector<std::size_t> regSeen(128, 0);
    const CallRecord *previous = nullptr;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const CallRecord &c = log[i];
        if (c.op == Op::sleep) continue;
        const std::uint64_t nth = ++seen[std::size_t(c.op)];
        const int reg = registerOf(c);
        const std::size_t regNth = reg >= 0 ? ++regSeen[std::size_t(reg)] : 0;
        const bool repeat = previous && same(*previous, c);
        const bool next = i + 1 < log.size() && same(c, log[i + 1]);
        previous = &c;
        if (repeat && next) continue;
        Point p{Fault{c.op, c.line, nth, false}, reg, regNth,
                reg >= 0 ? regCount[std::size_t(reg)] : 0};
        out.push_back(p);
        if (c.op == Op::read) {
            p.fault.shortRead = true;
            out.push_back(p);
        }
    }
    return out;
}

void arm(Session &s, const Fault &f) {
    if (f.shortRead) {
        auto &fifo = *s.sim.parts.fifo;
        fifo.shortReadNth = fifo.reads + f.nth;  // counted over FIFO reads alone
        fifo.shortReadBy = 1;
    } else {
        s.bench().faults.failNth(f.op, f.nth, injected);
    }
}

void disarm(Session &s) {
    s.bench().faults.clear();
    s.sim.parts.fifo->shortReadNth = 0;
}

class FaultSweep : public ::testing::TestWithParam<ExportCase> {
protected:
    ScopedTempDir dir;
};

TEST_P(FaultSweep, NamedStatusNoStrayChannelAndTheNextCallSucceeds) {
    OMRA_SIM_BENCH_ONLY();
    const ExportCase &c = GetParam();

    std::vector<CallRecord> clean;
    {
        Session s;
        if (c.searchFirst) s.search();
        if (c.arrange) c.arrange(s);
        s.bench().clearLog();
        ASSERT_EQ(0, c.call(s)) << "clean run";
        clean = s.bench().log;
    }
    const auto points = faultPoints(clean);
    ASSERT_FALSE(points.empty());
    std::vector<bool> used(c.rules.size(), false);

    for (const Point &point : points) {
        const Fault &fault = point.fault;
        SCOPED_TRACE(describe(fault));
        Session s;
        if (c.searchFirst) s.search();
        if (c.arrange) c.arrange(s);
        arm(s, fault);
        const std::int32_t status = c.call(s);

        Outcome expected = handedOn();
        const char *why = "the device library's status, handed on";
        for (std::size_t r = 0; r < c.rules.size(); ++r)
            if (c.rules[r].covers(point)) {
                expected = c.rules[r].outcome;
                why = c.rules[r].why;
                used[r] = true;
                break;
            }
        SCOPED_TRACE(why);
        ASSERT_FALSE(fault.shortRead && expected.kind == Outcome::handedOn)
            << "a short read has no status to hand on: the table needs a rule";
        switch (expected.kind) {
        case Outcome::handedOn: EXPECT_EQ(injected, status); break;
        case Outcome::code: EXPECT_EQ(expected.value, status); break;
        case Outcome::ignored:
        case Outcome::retried: EXPECT_EQ(0, status); break;
        }

        // A channel whose close the device library refused is beyond the
        // library's reach; any other open channel is one the host holds.
        std::size_t refusedCloses = 0;
        for (const auto &call : s.bench().log)
            refusedCloses += (call.op == Op::close || call.op == Op::closeChannel) && call.status;
        const std::size_t open = c.openAfter ? c.openAfter(s) : s.handedOut() + refusedCloses;
        EXPECT_EQ(open, s.bench().openHandles()) << "channels open";

        disarm(s);
        if (c.arrange) c.arrange(s);
        EXPECT_EQ(0, c.next ? c.next(s) : c.call(s)) << "the next call, with the fault gone";
    }
    // A rule that covers no call describes a step the export no longer makes.
    for (std::size_t r = 0; r < c.rules.size(); ++r) EXPECT_TRUE(used[r]) << c.rules[r].why;
}

// ---- the exports ----

const std::uint16_t twoAddresses[] = {0x0021, 0x0105};
const std::uint8_t twoValues[] = {0x5A, 0x3C};

std::vector<ExportCase> exportCases() {
    std::vector<ExportCase> cases;

    cases.push_back({.name = "SearchBoard",
                     .call =
                         [](Session &s) {
                             s.fpga = s.converter = 0;
                             s.fifo = nullptr;
                             return omraSearchBoard(&s.fpga, &s.fifo, &s.converter, &s.deviceType);
                         },
                     // Records: capture board, ADC module, then their second channels.
                     .rules = {{"capture board's identity unread: a chip without one, so no capture board",
                                [](const Point &p) {
                                    return p.fault.nth == 1 &&
                                           (p.fault.op == Op::openByLocation ||
                                            p.fault.op == Op::readUserMemory || p.fault.op == Op::close);
                                },
                                code(OMRA_ERR_NO_CAPTURE_BOARD)},
                               {"ADC module's identity read: a failure means no record, as it has none",
                                [](const Point &p) {
                                    return p.fault.nth == 2 &&
                                           (p.fault.op == Op::openByLocation ||
                                            p.fault.op == Op::readUserMemory || p.fault.op == Op::close);
                                },
                                ignored()},
                               {"opening the FIFO channel", nthOf(Op::openByLocation, 3),
                                code(OMRA_ERR_CHANNEL)},
                               {"the FIFO channel's time-outs", opIs(Op::setTimeouts),
                                code(OMRA_ERR_CHANNEL)},
                               {"the FIFO channel's purge", opIs(Op::purge), code(OMRA_ERR_CHANNEL)},
                               {"the byte written to the new FIFO channel: status not looked at",
                                opIs(Op::write), ignored()},
                               {"the ready pin reads 0 when the pins cannot be read, and is read again",
                                opIs(Op::readUpperPins), retried()}},
                     .searchFirst = false});

    // A failed close stops none of the others: every channel handed out is
    // closed once, and only the one refused stays open. The host's next
    // close is of the channels a new search hands out.
    cases.push_back({.name = "CloseBoard",
                     .call = [](Session &s) { return omraCloseBoard(s.fpga, s.fifo, s.converter); },
                     .rules = {{"closing the FIFO channel", opIs(Op::close), code(OMRA_ERR_CHANNEL)}},
                     .openAfter =
                         [](Session &s) {
                             std::size_t tried = 0, closed = 0;
                             for (const auto &c : s.bench().log) {
                                 const bool close = c.op == Op::close || c.op == Op::closeChannel;
                                 tried += close;
                                 closed += close && c.status == 0;
                             }
                             EXPECT_EQ(s.handedOut(), tried) << "every channel's close made";
                             return s.handedOut() - closed;
                         },
                     .next =
                         [](Session &s) {
                             s.search();
                             const std::size_t before = s.bench().openHandles();
                             const std::int32_t r = omraCloseBoard(s.fpga, s.fifo, s.converter);
                             EXPECT_EQ(before - 3, s.bench().openHandles());
                             return r;
                         }});

    cases.push_back({.name = "GetVraxInfo",
                     .call = [](Session &s) {
                         std::uint8_t flags, setup, clock, clockFlag, r14, r15;
                         char version[8], text[8];
                         return omraGetVraxInfo(s.fpga, &flags, &setup, &clock, &clockFlag, &r14,
                                                &r15, version, text);
                     },
                     .rules = {{"reading the user memory", opIs(Op::readUserMemory),
                                code(OMRA_ERR_USER_MEMORY)}}});

    cases.push_back({.name = "SetVraxFpgaConfigFlashFile",
                     .arrange =
                         [](Session &) {
                             std::string image(300, '\0');
                             for (std::size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
                             writeText("image.bin", image);
                         },
                     .call = [](Session &s) {
                         return omraSetVraxFpgaConfigFlashFile(s.fpga, "image.bin");
                     },
                     .rules = {{"pin 2 unreadable reads 0: pin 1 is held for the run",
                                opIs(Op::readUpperPins), ignored()}}});

    cases.push_back({.name = "SetVraxDfsClock",
                     .arrange =
                         [](Session &) {
                             std::remove("clock.txt");
                             ASSERT_EQ(0, omraSetVraxDfsZANParameter(64800, 0, "clock.txt"));
                         },
                     .call = [](Session &s) {
                         return omraSetVraxDfsClock(s.fpga, 0, "clock.txt", 64800, 0);
                     },
                     // SynthControl (13) ends with its pulse: a read and two writes.
                     // ClockControl (12): a read and a write, its pulse, its wait,
                     // then a last read and write.
                     .rules = {{"SynthControl pulse: 1 whatever its status",
                                [](const Point &p) { return p.reg == 13 && p.regNth + 3 > p.regCount; },
                                code(OMRA_ERR_FAILED)},
                               {"ClockControl pulse: 1 whatever its status",
                                [](const Point &p) { return p.reg == 12 && p.regNth >= 3 && p.regNth <= 5; },
                                code(OMRA_ERR_FAILED)},
                               {"ClockControl wait: 103 for any failing access",
                                [](const Point &p) {
                                    return p.reg == 12 && p.regNth >= 6 && p.regNth + 2 <= p.regCount;
                                },
                                code(OMRA_ERR_CLOCK_FLAG_TIMEOUT)}}});

    cases.push_back({.name = "SetVraxAcquisitionMode",
                     .call = [](Session &s) {
                         std::vector<std::uint16_t> ch0(1025), ch1(1025);
                         return omraSetVraxAcquisitionMode(s.fpga, s.fifo, 1025, 0, 0, 0,
                                                           s.deviceType, ch0.data(), ch1.data());
                     },
                     .rules = {{"purging the FIFO channel", opIs(Op::purge), code(OMRA_ERR_FIFO_PURGE)},
                               {"a FIFO read failing or delivering short", opIs(Op::read),
                                code(OMRA_ERR_FIFO_READ)}}});

    cases.push_back({.name = "ADCWriteRegisters",
                     .call = [](Session &s) {
                         return omraADCWriteRegisters(s.converter, 2, twoAddresses, twoValues);
                     }});

    cases.push_back({.name = "ReadRegList",
                     .call = [](Session &s) {
                         std::uint8_t values[2];
                         return omraReadRegList(&s.converter, 2, twoAddresses, values);
                     },
                     .rules = {{"every failure is -1", anyCall, code(OMRA_ERR_REGLIST)}}});

    cases.push_back({.name = "ADCReadAllRegisters",
                     .call = [](Session &s) {
                         std::uint8_t values[61];
                         return omraADCReadAllRegisters(s.converter, values);
                     }});

    cases.push_back({.name = "ADCRegComparison",
                     .call = [](Session &s) {
                         std::uint8_t bank1[61], bank2[61];
                         return omraADCRegComparison(s.converter, 0x000, 0x004, bank1, bank2);
                     }});

    cases.push_back({.name = "ADCForceCalibrationSequence",
                     .call = [](Session &s) { return omraADCForceCalibrationSequence(s.converter); }});

    cases.push_back({.name = "ADCForceCalibration",
                     .call = [](Session &s) {
                         OMRA_ADC_CalBiasDllVal values;
                         return omraADCForceCalibration(s.converter, 0, 1, 2, 0, &values);
                     }});

    cases.push_back({.name = "WriteFileToReg",
                     .arrange =
                         [](Session &) {
                             writeText("list.txt", "a\t0021\t5a\npause\tffff\t00\nb\t0105\t3c\n");
                         },
                     .call = [](Session &s) { return omraWriteFileToReg(&s.converter, "list.txt"); },
                     .rules = {{"every failure is 1", anyCall, code(OMRA_ERR_FAILED)}}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultSweep, ::testing::ValuesIn(exportCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace omra::testing
