// omra.dll holds a 1 ms timer resolution from the first wait of an export to
// its return, and only then: each case runs one export on the bench and
// compares what the DLL asked of the timer, with the sleeps between, against
// the sleeps the bench saw.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../capture_fixture.hpp"
#include "frame/binding.hpp"
#include "standin_bench.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// One raise before the first of n sleeps and one restore after the last; an
// export that never slept leaves the timer alone.
std::string heldAround(std::size_t sleepCount) {
    // With no sleeps the whole trace must be empty, so even a matched begin and end pair would
    // fail the comparison.
    if (sleepCount == 0) return "";
    // Consecutive sleeps appear as one counted word: three sleeps give "begin(1) sleep*3 end(1)".
    return "begin(1) sleep*" + std::to_string(sleepCount) + " end(1)";
}

// Adds an open converter and a routed clock to the capture bench. The base is built first, then
// the members with their initializers, and the constructor body last, so the body can clear
// whatever the earlier steps logged.
class TimerResolution : public CaptureBench {
protected:
    TimerResolution() {
        // The stand-ins route omra.dll's clock when they are first called.
        std::uint32_t count = 0;
        // Called only for its effect on the clock routing; the count is thrown away.
        standinSpiEngine()->countDevices(&count);
#if defined(_WIN64)
        // The x64 suite's exports are its own copy's: routed like omra.dll,
        // they wait on the system clock, whose sleeps reach the bench.
        standinRouteClockOf(GetModuleHandleA(nullptr));
        // Keeps the bench's own SPI and USB devices and swaps in only the system clock, so exports
        // still talk to the same boards.
        systemClockBound.emplace(Platform{&spi(), &usbDevice(), &usb::systemClock()});
#endif
        // The bench log and the timer trace are compared with each other, so they are cleared
        // together; a sleep left in just one of them would make a correct export fail.
        bench().clearLog();
        standinClearTimerTrace();
    }
#if defined(_WIN64)
    // Optional because the binding can be made only in the constructor body, after the clock is
    // routed. As a member it is destroyed before the base fixture, so the binding ends while the
    // base's devices still exist.
    std::optional<ScopedPlatform> systemClockBound;
#endif

    // This initializer runs before the constructor body, although it stands below it. The
    // converter is therefore opened before the logs are cleared, and its opening does not count
    // towards a case.
    std::uint32_t converter = openConverter();
    std::string file(const char *name) { return (dir.path() / name).string(); }
};

// ExportCase's functions take the fixture by reference while the fixture is parameterised on
// ExportCase, so one of the two has to be declared ahead.
class EachExport;

// One export under test: arrange prepares files or faults, call runs the export, and status is
// what it must return. The name also becomes the GoogleTest case name, so it must be unique and
// hold only letters, digits and underscores. The expected sleeps are not listed, because the test
// derives them from the bench.
struct ExportCase {
    const char *name;
    std::function<void(EachExport &)> arrange;  // may be empty
    std::function<std::int32_t(EachExport &)> call;
    std::int32_t status;
    bool benchFault = false;  // injected into the simulated bench's own calls
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ExportCase's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const ExportCase &c, std::ostream *out) { *out << c.name; }

// The cases are free functions and lambdas, which cannot reach protected fixture members, so the
// ones they need are made public here.
class EachExport : public TimerResolution, public ::testing::WithParamInterface<ExportCase> {
public:
    // The fixture's handles and files, for the cases.
    std::uint32_t fpgaHandle() { return fpga; }
    void *fifoHandle() { return fifo; }
    std::uint32_t converterHandle() { return converter; }
    using TimerResolution::file;
};

TEST_P(EachExport, HoldsTheResolutionExactlyAroundItsWaits) {
    const ExportCase &c = GetParam();
    if (c.benchFault) OMRA_SIM_BENCH_ONLY();
    // Calling an empty std::function throws std::bad_function_call, hence the check.
    if (c.arrange) c.arrange(*this);
    // Cleared again after arrange, since arranging may itself run an export, as writeRegisterList
    // does. From here on only the call under test is measured.
    bench().clearLog();
    standinClearTimerTrace();
    // A wrong status does not stop the test, so the timer trace is still compared after a failure
    // here.
    EXPECT_EQ(c.status, c.call(*this));
    // The expected text is built from the sleeps the bench saw, so a change in how often an export
    // waits needs no edit here; only a missing, extra or misplaced request fails.
    EXPECT_EQ(heldAround(sleeps(bench()).size()), standinTimerTrace());
}

// Paired by index with values: 0x0005 goes with 0x10, 0x0008 with 0x0E and 0x0020 with 0x5A. Calls
// that take both arrays pass a count of 3, which must match their length.
const std::uint16_t addresses[] = {0x0005, 0x0008, 0x0020};
const std::uint8_t values[] = {0x10, 0x0E, 0x5A};
// The DfsClock case asks for 100, the Fs of this line, so the two have to change together.
constexpr const char *tableLine =
    "Fs = 100 :\t{R = 125; N = 11; M = 2; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3}\n";

// Uses the library's own writer, so the WriteFileToReg case reads back a file in the format the
// library produces. ASSERT_EQ needs a function returning void, and its failure leaves only this
// function, not the test that called it.
void writeRegisterList(EachExport &t) {
    ASSERT_EQ(0, omraWriteRegListToFile(t.file("list.txt").c_str(), "abc", addresses, values,
                                        1, 3));
}

// Shared by the plain case and the one whose fifth read fails, so both run exactly the same call.
std::int32_t readAll(EachExport &t) {
    std::uint8_t all[61];
    return omraADCReadAllRegisters(t.converterHandle(), all);
}

std::int32_t calibrate(EachExport &t) {
    OMRA_ADC_CalBiasDllVal record{};
    return omraADCForceCalibration(t.converterHandle(), 0, 0, 0, 0, &record);
}

// The count of 64 passed to the export must match the size of both vectors, which receive one
// channel each.
std::int32_t capture(EachExport &t) {
    std::vector<std::uint16_t> ch0(64), ch1(64);
    return omraSetVraxAcquisitionMode(t.fpgaHandle(), t.fifoHandle(), 64, 0, 0, 0, 27,
                                      ch0.data(), ch1.data());
}

// Fills fresh local handles and leaves the fixture's alone. The parameter is unused but needed to
// fit ExportCase::call.
std::int32_t search(EachExport &) {
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t type = 0;
    return omraSearchBoard(&fpga, &fifo, &converter, &type);
}

// Given to the injected faults and expected back from the export, which shows that the failure
// status passes through unchanged.
constexpr Status injected = 0x4D;

INSTANTIATE_TEST_SUITE_P(
    Exports, EachExport,
    ::testing::Values(
        // Exports that wait.
        ExportCase{"SearchBoard", {}, search, 0},
        ExportCase{"WriteRegisters", {},
                   [](EachExport &t) {
                       return omraADCWriteRegisters(t.converterHandle(), 3, addresses, values);
                   },
                   0},
        ExportCase{"ReadRegList", {},
                   [](EachExport &t) {
                       const std::uint32_t handle = t.converterHandle();
                       std::uint8_t read[3];
                       return omraReadRegList(&handle, 3, addresses, read);
                   },
                   0},
        ExportCase{"ReadAllRegisters", {}, readAll, 0},
        ExportCase{"RegComparison", {},
                   [](EachExport &t) {
                       std::uint8_t bank1[61], bank2[61];
                       return omraADCRegComparison(t.converterHandle(), 0, 0x143, bank1, bank2);
                   },
                   0},
        ExportCase{"ForceCalibrationSequence", {},
                   [](EachExport &t) {
                       return omraADCForceCalibrationSequence(t.converterHandle());
                   },
                   0},
        ExportCase{"ForceCalibration", {}, calibrate, 0},
        ExportCase{"AcquisitionMode", {}, capture, 0},
        ExportCase{"DfsClock",
                   [](EachExport &t) {
                       // Arrange and call find the same file by using the same name, since file()
                       // joins it to the fixture's folder.
                       writeText(t.file("clock.txt"), tableLine);
                   },
                   [](EachExport &t) {
                       return omraSetVraxDfsClock(t.fpgaHandle(), 0, t.file("clock.txt").c_str(),
                                                  100, 0);
                   },
                   0},
        ExportCase{"FpgaConfigFlashFile",
                   [](EachExport &t) {
                       writeText(t.file("image.bin"),
                                 std::string(300, '\x5A'));
                   },
                   [](EachExport &t) {
                       return omraSetVraxFpgaConfigFlashFile(t.fpgaHandle(),
                                                             t.file("image.bin").c_str());
                   },
                   0},
        ExportCase{"WriteFileToReg",
                   writeRegisterList,
                   [](EachExport &t) {
                       const std::uint32_t handle = t.converterHandle();
                       return omraWriteFileToReg(&handle, t.file("list.txt").c_str());
                   },
                   0},
        // Exports that fail after some of their waits restore it all the same.
        ExportCase{"ReadAllFailingAtTheFifthRead",
                   [](EachExport &t) {
                       // The reads before the fifth succeed, so the export leaves early with waits
                       // behind it and still has to end what it began.
                       t.bench().faults.failNth(Op::readTransaction, 5, injected);
                   },
                   readAll, injected, true},
        ExportCase{"CalibrationFailingAtTheFourthWrite",
                   [](EachExport &t) {
                       t.bench().faults.failNth(Op::writeTransaction, 4, injected);
                   },
                   calibrate, injected, true},
        ExportCase{"CaptureWithAShortFifoRead",
                   [](EachExport &t) {
                       // The first FIFO read comes back 100 short instead of failing, so the
                       // expected status is the library's own OMRA_ERR_FIFO_READ and not the
                       // injected one.
                       t.parts().fifo->shortReadNth = 1;
                       t.parts().fifo->shortReadBy = 100;
                   },
                   capture, OMRA_ERR_FIFO_READ, true},
        ExportCase{"SearchFailingAfterItsFirstPause",
                   [](EachExport &t) {
                       t.bench().faults.failNth(Op::initChannel, 1, injected);
                   },
                   search, injected, true},
        // An export that fails before its first wait, and those that never wait.
        ExportCase{"WriteRegistersFailingAtOnce",
                   [](EachExport &t) {
                       t.bench().faults.failNth(Op::writeTransaction, 1, injected);
                   },
                   [](EachExport &t) {
                       return omraADCWriteRegisters(t.converterHandle(), 3, addresses, values);
                   },
                   injected, true},
        ExportCase{"GetVraxInfo", {},
                   [](EachExport &t) {
                       std::uint8_t flags, setup, clock, clockFlag, r14, r15;
                       char version[8], text[8];
                       return omraGetVraxInfo(t.fpgaHandle(), &flags, &setup, &clock, &clockFlag,
                                              &r14, &r15, version, text);
                   },
                   0},
        ExportCase{"DfsZANParameter", {},
                   [](EachExport &t) {
                       return omraSetVraxDfsZANParameter(10000, 0, t.file("table.txt").c_str());
                   },
                   0},
        ExportCase{"WriteRegListToFile", {},
                   [](EachExport &t) {
                       return omraWriteRegListToFile(t.file("list.txt").c_str(), "abc",
                                                     addresses, values, 1, 3);
                   },
                   0},
        ExportCase{"StoreSPISettingsToFile", {},
                   [](EachExport &t) {
                       const std::uint32_t a[1] = {5}, v[1] = {7};
                       return omraStoreSPISettingsToFile(t.file("spi.txt").c_str(), 1, a, v);
                   },
                   0},
        ExportCase{"StoreAcquisitionDataToFile", {},
                   [](EachExport &t) {
                       const std::uint16_t d[2] = {1, 2};
                       return omraStoreAcquisitionDataToFile(t.file("ch0.txt").c_str(),
                                                             t.file("ch1.txt").c_str(), 2, d, d);
                   },
                   0},
        ExportCase{"CloseBoard", {},
                   [](EachExport &t) {
                       return omraCloseBoard(t.fpgaHandle(), t.fifoHandle(), t.converterHandle());
                   },
                   0}),
    [](const auto &info) { return std::string(info.param.name); });

// Splits at any run of whitespace: "begin(1) sleep*2 end(1)" gives three words, and an empty text
// gives none.
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The suite's own copy of the library, routed like omra.dll, for what no
// export shows from outside: nesting, exceptions and threads.
class OwnCopy : public ::testing::Test {
protected:
    OwnCopy() {
        standinRouteClockOf(GetModuleHandleA(nullptr));
        standinClearTimerTrace();
    }
    // The smallest body for frame::run that waits: one sleep, then success.
    static Status sleepOnce(Devices &d) {
        d.clock.sleepMs(10);
        return 0;
    }
};

// The sleeps run outer, inner, outer. The inner run must neither raise again nor restore when it
// returns, because the outer one still holds the resolution.
TEST_F(OwnCopy, NestedExportsRaiseOnceAndRestoreAtTheOuterEnd) {
    EXPECT_EQ(0, frame::run([](Devices &d) {
                  d.clock.sleepMs(10);
                  EXPECT_EQ(0, frame::run(sleepOnce));
                  // Checked while the outer run is still active: two sleeps have been counted and
                  // no end(1) may have appeared yet.
                  EXPECT_EQ("begin(1) sleep*2", std::string(standinTimerTrace()));
                  d.clock.sleepMs(10);
                  return Status(0);
              }));
    EXPECT_EQ("begin(1) sleep*3 end(1)", std::string(standinTimerTrace()));
}

TEST_F(OwnCopy, AnExceptionAfterAWaitStillRestores) {
    // The return type is spelled out because the lambda only throws; it would otherwise be deduced
    // as void.
    EXPECT_EQ(OMRA_ERR_FAILED, frame::run([](Devices &d) -> Status {
                  d.clock.sleepMs(10);
                  throw std::runtime_error("board gone");
              }));
    EXPECT_EQ("begin(1) sleep*1 end(1)", std::string(standinTimerTrace()));
    // The next export starts from nothing held.
    EXPECT_EQ(0, frame::run(sleepOnce));
    // The trace is not cleared in between, so the first run's three words still lead the text.
    EXPECT_EQ("begin(1) sleep*1 end(1) begin(1) sleep*1 end(1)",
              std::string(standinTimerTrace()));
}

// Two promises fix the interleaving: B starts only after A has slept, and A returns only after B's
// run is over. If the held state were shared between threads, B would add no begin(1) of its own.
TEST_F(OwnCopy, EachThreadHoldsAndRestoresItsOwn) {
    // A waits, B runs a whole export meanwhile, then A returns.
    std::promise<void> aWaited, bReturned;
    std::thread a([&] {
        frame::run([&](Devices &d) {
            d.clock.sleepMs(10);
            aWaited.set_value();
            // Keeps A inside its run, and so holding the resolution, until B has finished.
            bReturned.get_future().wait();
            return Status(0);
        });
    });
    aWaited.get_future().wait();
    std::thread b([&] {
        frame::run(sleepOnce);
        bReturned.set_value();
    });
    b.join();
    a.join();
    // The thread library sleeps too, so only the requests are compared.
    std::string requests;
    // Drops the words that start with "sleep" and joins the rest with single spaces; at counts the
    // words kept, so the first gets no space before it. For example, "begin(1) sleep*1 begin(1)
    // sleep*1 end(1) end(1)" becomes "begin(1) begin(1) end(1) end(1)".
    for (std::size_t at = 0; const auto &word : split(standinTimerTrace()))
        if (word.rfind("sleep", 0) != 0) requests += (at++ ? " " : "") + word;
    EXPECT_EQ("begin(1) begin(1) end(1) end(1)", requests);
}

// The clock is called directly, without frame::run, so the sleep is traced but no request may
// surround it.
TEST_F(OwnCopy, WaitsOutsideAnyExportLeaveTheTimerAlone) {
    usb::systemClock().sleepMs(10);
    EXPECT_EQ("sleep*1", std::string(standinTimerTrace()));
}

}  // namespace
}  // namespace omra::testing
