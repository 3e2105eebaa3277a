// A signal generator under SCPI: each setting, then *OPC? and SYST:ERR?.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "omra/instruments.hpp"
#include "omra/omra.h"

namespace omra::instruments {

namespace {

// Enough digits for a frequency to the millihertz and a level to 0.001 dB.
std::string number(double v) {
    // The longest result, with sign, point, 12 digits and exponent, takes about 20 characters, so
    // 40 are enough.
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
}

std::string withValue(const std::string &pattern, double value) {
    std::string command = pattern;
    // Replaces the first placeholder, which is 7 characters long: "FREQ {value} HZ" with 1e6
    // becomes "FREQ 1000000 HZ".
    const auto at = command.find("{value}");
    if (at != std::string::npos) command.replace(at, 7, number(value));
    return command;
}

// An empty queue answers 0 (or +0), usually with "No error".
bool noError(const std::string &answer) {
    char *end = nullptr;
    // Parsing stops after the number, so `+0,"No error"` reads as 0 and `-113,"Undefined header"`
    // as -113. The end pointer tells a real 0 from an answer without a number, which counts as an
    // error.
    const long code = std::strtol(answer.c_str(), &end, 10);
    return end != answer.c_str() && code == 0;
}

}  // namespace

SignalGenerator::SignalGenerator(std::unique_ptr<Transport> transport, InstrumentCommands commands)
    : transport_(std::move(transport)), commands_(std::move(commands)) {
    // The completion answer is read here although its value is not used; left unread, it would be
    // taken for the answer to the next query.
    if (!commands_.clear.empty()) {
        transport_->send(commands_.clear);
        query(commands_.complete);
    }
}

SignalGenerator SignalGenerator::connect(const std::string &address, InstrumentCommands commands,
                                         const TransportOptions &options) {
    return SignalGenerator(openTransport(address, options), std::move(commands));
}

// For commands that answer with one line. A command that gives no answer would wait here until the
// transport gives up.
std::string SignalGenerator::query(const std::string &command) {
    transport_->send(command);
    return transport_->receive(command);
}

void SignalGenerator::setting(const std::string &command) {
    transport_->send(command);
    const std::string done = query(commands_.complete);
    if (done != "1" && done != "+1")
        throw InstrumentError(OMRA_ERR_INSTRUMENT, command, done,
                              address() + ": '" + command + "' did not complete ('" + commands_.complete +
                                  "' answered '" + done + "')");
    // Completion says only that the command was finished, not that it was accepted, so the error
    // queue is asked as well. Both answers are read in the order they were asked for.
    const std::string error = query(commands_.error);
    if (!noError(error))
        throw InstrumentError(OMRA_ERR_INSTRUMENT, command, error,
                              address() + ": '" + command + "' failed: the instrument says " + error);
}

std::string SignalGenerator::identify() { return query(commands_.identify); }

void SignalGenerator::setFrequency(double hz) { setting(withValue(commands_.frequency, hz)); }

// Converts when the instrument has no dBm command: 0 dBm is then sent as about 0.632 Vpp. The
// conversion assumes a sine into 50 ohm.
void SignalGenerator::setLevelDbm(double dbm) {
    if (commands_.levelDbm.empty()) setting(withValue(commands_.levelVpp, dbmToVpp(dbm)));
    else setting(withValue(commands_.levelDbm, dbm));
}

// The mirror case of setLevelDbm, with the volts command preferred. parseInstrumentFile makes sure
// that at least one of the two exists.
void SignalGenerator::setLevelVpp(double vpp) {
    if (commands_.levelVpp.empty()) setting(withValue(commands_.levelDbm, vppToDbm(vpp)));
    else setting(withValue(commands_.levelVpp, vpp));
}

void SignalGenerator::setOutput(bool on) { setting(on ? commands_.outputOn : commands_.outputOff); }

}  // namespace omra::instruments
