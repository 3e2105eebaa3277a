/// @file
/// Lab instruments under program control: a signal generator speaking SCPI
/// over a raw socket (LXI, port 5025), VXI-11 (through liblxi, where the build
/// has it) or a Linux USBTMC device file. It knows nothing of the bench's
/// boards. Link `omra_instruments`.
///
/// Every setting is followed by a completion query (`*OPC?`) and an error
/// queue query (`SYST:ERR?`); an entry in the queue, a time-out or a lost
/// connection is thrown as InstrumentError naming the command and the
/// instrument's own text. Nothing is retried.
///
/// Addresses:
///
/// | Address | Transport |
/// |---|---|
/// | `tcp://HOST[:PORT]`, `HOST:PORT`, `HOST` | raw SCPI socket, port 5025 by default |
/// | `vxi11://HOST[/NAME]` | VXI-11 through liblxi (NAME defaults to `inst0`) |
/// | `usbtmc:///dev/usbtmcN`, `/dev/usbtmcN` | the Linux kernel's USBTMC device file |
///
/// An instrument file holds the SCPI commands of one family, one
/// `key = command` per line; `#` starts a comment, blank lines are skipped,
/// `{value}` stands for the number a setting sends. Keys left out keep the
/// generic command (genericCommands()); `level_dbm` or `level_vpp` may be
/// set to nothing when the family has no such command, and the generator
/// then converts (into 50 ohm). The keys:
///
/// | Key | Generic command | What it does |
/// |---|---|---|
/// | name | generic SCPI signal generator | a name for reports |
/// | identify | `*IDN?` | the identification query |
/// | clear | `*CLS` | empties the error queue, sent once on connecting |
/// | complete | `*OPC?` | completion query, answered `1` |
/// | error | `SYST:ERR?` | error queue query, answered `0,"No error"` when empty |
/// | frequency | `FREQ {value}` | frequency in Hz |
/// | level_dbm | `POW {value} DBM` | level in dBm |
/// | level_vpp | `VOLT {value} VPP` | level in volts peak to peak |
/// | output_on | `OUTP ON` | output on |
/// | output_off | `OUTP OFF` | output off |
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace omra::instruments {

/// A failed exchange with an instrument. `status()` is OMRA_ERR_INSTRUMENT,
/// OMRA_ERR_INSTRUMENT_TIMEOUT or OMRA_ERR_INSTRUMENT_FILE (omra/status.hpp).
class InstrumentError : public std::runtime_error {
public:
    /// A failure of `command` with the instrument's own text (may be empty).
    InstrumentError(std::int32_t status, std::string command, std::string instrumentText,
                    const std::string &what)
        : std::runtime_error(what), status_(status), command_(std::move(command)),
          instrumentText_(std::move(instrumentText)) {}
    /// The status code of the failure.
    std::int32_t status() const noexcept { return status_; }
    /// The command that failed (or "connect", "instrument file").
    const std::string &command() const noexcept { return command_; }
    /// What the instrument said (an error queue entry), empty when nothing.
    const std::string &instrumentText() const noexcept { return instrumentText_; }

private:
    std::int32_t status_;
    std::string command_;
    std::string instrumentText_;
};

/// How long an exchange may take.
struct TransportOptions {
    unsigned timeoutMs = 5000;  ///< for connecting and for each answer
};

/// A message channel to one instrument.
class Transport {
public:
    virtual ~Transport() = default;
    /// Sends one command (without its line end). @throws InstrumentError
    virtual void send(const std::string &command) = 0;
    /// Reads the answer to the query just sent, without its line end;
    /// `command` names it in errors. @throws InstrumentError
    virtual std::string receive(const std::string &command) = 0;
    /// The address it was opened with.
    virtual const std::string &address() const = 0;
};

/// Opens the transport an address names (see the table above).
/// @throws InstrumentError: OMRA_ERR_INSTRUMENT_FILE for an address of no
///         meaning or a transport this build lacks, OMRA_ERR_INSTRUMENT when
///         the connection fails, OMRA_ERR_INSTRUMENT_TIMEOUT
std::unique_ptr<Transport> openTransport(const std::string &address,
                                         const TransportOptions &options = {});

/// Whether this build reaches VXI-11 instruments (it was built with liblxi).
bool vxi11Available();

/// The SCPI commands of one instrument family (see the file format above).
struct InstrumentCommands {
    std::string name = "generic SCPI signal generator";  ///< for reports
    std::string identify = "*IDN?";       ///< identification query
    std::string clear = "*CLS";           ///< empties the error queue
    std::string complete = "*OPC?";       ///< completion query
    std::string error = "SYST:ERR?";      ///< error queue query
    std::string frequency = "FREQ {value}";  ///< Hz
    std::string levelDbm = "POW {value} DBM";  ///< dBm; empty: not offered
    std::string levelVpp = "VOLT {value} VPP";  ///< Vpp; empty: not offered
    std::string outputOn = "OUTP ON";     ///< output on
    std::string outputOff = "OUTP OFF";   ///< output off
};

/// The built-in commands most generators take.
InstrumentCommands genericCommands();

/// Reads an instrument file; "generic" (or an empty path) gives the built-in
/// commands. @throws InstrumentError OMRA_ERR_INSTRUMENT_FILE naming the line
InstrumentCommands readInstrumentFile(const std::string &path);

/// Parses the text of an instrument file; `source` names it in errors.
/// @throws InstrumentError OMRA_ERR_INSTRUMENT_FILE naming the line
InstrumentCommands parseInstrumentFile(const std::string &text, const std::string &source);

/// dBm into 50 ohm as volts peak to peak of a sine, and back.
double dbmToVpp(double dbm);
/// Volts peak to peak of a sine into 50 ohm as dBm.
double vppToDbm(double vpp);

/// A signal generator: every setting is sent, then completion and the error
/// queue are checked.
class SignalGenerator {
public:
    /// Takes over an open transport; sends the clear command once.
    /// @throws InstrumentError
    SignalGenerator(std::unique_ptr<Transport> transport, InstrumentCommands commands);
    /// Opens the address and takes it over. @throws InstrumentError
    static SignalGenerator connect(const std::string &address, InstrumentCommands commands,
                                   const TransportOptions &options = {});

    /// The answer to the identification query. @throws InstrumentError
    std::string identify();
    /// Sets the frequency in Hz. @throws InstrumentError
    void setFrequency(double hz);
    /// Sets the level in dBm (through level_vpp when the family has no dBm
    /// command). @throws InstrumentError
    void setLevelDbm(double dbm);
    /// Sets the level in volts peak to peak. @throws InstrumentError
    void setLevelVpp(double vpp);
    /// Turns the output on or off. @throws InstrumentError
    void setOutput(bool on);

    /// The commands it sends.
    const InstrumentCommands &commands() const { return commands_; }
    /// The address it was opened with.
    const std::string &address() const { return transport_->address(); }

    /// Sends a setting, waits for completion and reads the error queue.
    /// @throws InstrumentError
    void setting(const std::string &command);
    /// Sends a query and returns its answer. @throws InstrumentError
    std::string query(const std::string &command);

private:
    std::unique_ptr<Transport> transport_;
    InstrumentCommands commands_;
};

}  // namespace omra::instruments
