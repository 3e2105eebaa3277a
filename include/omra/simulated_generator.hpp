/// @file
/// A simulated signal generator: a real SCPI server on a loopback socket
/// whose output drives a simulated bench's signal source, so that a sweep on
/// the simulated bench goes through the same SCPI path as on a lab bench.
/// Link `omra_sim_generator`.
///
/// It takes the generic commands (omra/instruments.hpp) in their short and
/// long forms, with or without a `SOURce` prefix and units (HZ, KHZ, MHZ,
/// GHZ; DBM; VPP, MVPP): `*IDN?`, `*RST`, `*CLS`, `*OPC?`, `SYST:ERR?`,
/// `FREQ`, `POW`, `VOLT`, `OUTP` and their queries. A header it does not know
/// queues `-113,"Undefined header"`, a value out of range
/// `-222,"Data out of range"`.
///
/// The level reaching the converter: `fullScaleDbm` puts the sine's peak at
/// full scale (0 dBFS); `levelErrorDb` is added to every level set (a cable
/// loss or a gain error the level loop must take out). Output off leaves the
/// converter's noise alone.
///
/// It can answer VXI-11 besides (startVxi11()): an ONC-RPC core channel on
/// a loopback port, registered with the host's portmapper (rpcbind, TCP port
/// 111) as VXI-11 instruments are, over the same commands, state and faults.
/// A host has one such registration: a second server is refused. The
/// Windows build has the raw socket alone (Winsock 2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace omra {

class SimulatedBench;

/// Faults and imperfections of the simulated generator.
struct SimulatedGeneratorFaults {
    double levelErrorDb = 0;   ///< added to every level that is set
    unsigned settleMs = 0;     ///< *OPC? answers this much later after a setting
    /// Command headers (short form, "POW", "FREQ", "OUTP") whose every
    /// setting is refused with `-222,"Data out of range"` in the error queue.
    std::vector<std::string> refuse;
    bool silent = false;       ///< reads commands but never answers a query
};

/// What the simulated generator is set to now.
struct SimulatedGeneratorState {
    double frequencyHz = 1e6;  ///< the output's frequency
    double levelDbm = -10;     ///< the level last set, before levelErrorDb
    bool output = false;       ///< output on
};

/// The server, listening from construction to destruction.
class SimulatedGenerator {
public:
    /// Listens on 127.0.0.1 (`port` 0: a free one) and drives `bench`,
    /// which must outlive it; the output starts off.
    /// @throws std::runtime_error when it cannot listen
    explicit SimulatedGenerator(SimulatedBench &bench, double fullScaleDbm = 10,
                                std::uint16_t port = 0);
    ~SimulatedGenerator();
    SimulatedGenerator(const SimulatedGenerator &) = delete;
    SimulatedGenerator &operator=(const SimulatedGenerator &) = delete;

    /// The port it listens on.
    std::uint16_t port() const;
    /// Its address for omra::instruments::openTransport ("tcp://127.0.0.1:PORT").
    std::string address() const;
    /// Starts its VXI-11 face (device name `inst0`) and registers it with
    /// the portmapper; it is unregistered on destruction. Nothing when it
    /// runs already.
    /// @throws std::runtime_error when no portmapper answers on 127.0.0.1,
    ///         another server holds the VXI-11 registration, or the build
    ///         has no VXI-11 (it needs libtirpc and liblxi)
    void startVxi11();
    /// Its VXI-11 address ("vxi11://127.0.0.1/inst0"), empty until startVxi11().
    std::string vxi11Address() const;
    /// Changes its faults from the next command on.
    void setFaults(const SimulatedGeneratorFaults &faults);
    /// What it is set to now.
    SimulatedGeneratorState state() const;
    /// Every command line it received, in order.
    std::vector<std::string> commands() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

}  // namespace omra
