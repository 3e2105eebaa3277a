// The simulated bench's SPI engine, USB device and clock operations.
#include "sim/sim_bench.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

namespace omra::sim {

// Plays the USB chips of the bench in memory. A bench call starts in begin(), which stamps the
// virtual time, charges the call's cost, appends a log record and asks the fault plan for a forced
// status. The operation then fills in its record, gives up on a forced fault, resolves the handle
// to a chip and passes the work to an SPI device model or the FIFO channel. It ends in finish(),
// which stores the returned status in the record. The log, the virtual clock, the handle table and
// the pending fault are shared by the operations, so calls must run one after another.
const char *opName(Op op) {
    switch (op) {
    case Op::countDevices: return "countDevices";
    case Op::getDeviceNameAndLocation: return "getDeviceNameAndLocation";
    case Op::openByNameAndLocation: return "openByNameAndLocation";
    case Op::closeChannel: return "closeChannel";
    case Op::initChannel: return "initChannel";
    case Op::setClockDivisor: return "setClockDivisor";
    case Op::setUpperPins: return "setUpperPins";
    case Op::readUpperPins: return "readUpperPins";
    case Op::writeTransaction: return "writeTransaction";
    case Op::readTransaction: return "readTransaction";
    case Op::buildDeviceList: return "buildDeviceList";
    case Op::fetchDeviceList: return "fetchDeviceList";
    case Op::openByLocation: return "openByLocation";
    case Op::setTimeouts: return "setTimeouts";
    case Op::write: return "write";
    case Op::read: return "read";
    case Op::purge: return "purge";
    case Op::close: return "close";
    case Op::readUserMemory: return "readUserMemory";
    case Op::sleep: return "sleep";
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out an operation added without a name.
    return "?";
}

// ---- CallRecord ----

std::ostream &operator<<(std::ostream &out, const SpiFrame &f) {
    return out << "{start " << f.start.clockLevel << ' ' << f.start.dataOutLevel << ' '
               << f.start.chipSelectLevel << " line " << f.start.chipSelectLine << ", write order "
               << f.writeBitOrder << " edge " << f.writeClockEdge << ", control bits "
               << f.controlBits << ", data flag " << f.dataFlag << ", read order "
               << f.readBitOrder << " edge " << f.readClockEdge << ", data bits " << f.dataBits
               << '}';
}

// Guards the accessors below. The slots default to 0, so without this check a question put to the
// wrong kind of call would get a believable 0 instead of an exception such as "divisor() asked of
// a read call".
void CallRecord::expect(std::initializer_list<Op> ops, const char *what) const {
    for (Op o : ops)
        if (o == op) return;
    throw std::logic_error(std::string(what) + "() asked of a " + opName(op) + " call");
}

Word CallRecord::sleepMs() const {
    expect({Op::sleep}, "sleepMs");
    return sleepMs_;
}
// The slot is filled only after the fault check, so a call that was made to fail shows 0 here.
Word CallRecord::count() const {
    expect({Op::countDevices, Op::buildDeviceList}, "count");
    return count_;
}
Word CallRecord::index() const {
    expect({Op::getDeviceNameAndLocation}, "index");
    return index_;
}
Word CallRecord::nameSize() const {
    expect({Op::getDeviceNameAndLocation}, "nameSize");
    return nameSize_;
}
// The location asked for, recorded before any check, so it is also there when the open failed.
Word CallRecord::locationId() const {
    expect({Op::openByNameAndLocation, Op::openByLocation}, "locationId");
    return locationId_;
}
Word CallRecord::openMode() const {
    expect({Op::openByLocation}, "openMode");
    return openMode_;
}
Word CallRecord::divisor() const {
    expect({Op::initChannel, Op::setClockDivisor}, "divisor");
    return divisor_;
}
const usb::ChipSelectLevels &CallRecord::chipSelects() const {
    expect({Op::setUpperPins}, "chipSelects");
    return chipSelects_;
}
const usb::UpperPinSettings &CallRecord::pins() const {
    expect({Op::setUpperPins}, "pins");
    return pins_;
}
const usb::UpperPinLevels &CallRecord::levels() const {
    expect({Op::readUpperPins}, "levels");
    return levels_;
}
const SpiFrame &CallRecord::frame() const {
    expect({Op::writeTransaction, Op::readTransaction}, "frame");
    return frame_;
}
Word CallRecord::readTimeoutMs() const {
    expect({Op::setTimeouts}, "readTimeoutMs");
    return readTimeoutMs_;
}
Word CallRecord::writeTimeoutMs() const {
    expect({Op::setTimeouts}, "writeTimeoutMs");
    return writeTimeoutMs_;
}
// Recorded before the fault check, unlike bytesDelivered(), which stays 0 for a read that failed.
Word CallRecord::bytesAsked() const {
    expect({Op::write, Op::read, Op::readUserMemory}, "bytesAsked");
    return bytesAsked_;
}
Word CallRecord::bytesDelivered() const {
    expect({Op::read}, "bytesDelivered");
    return bytesDelivered_;
}
Word CallRecord::mask() const {
    expect({Op::purge}, "mask");
    return mask_;
}

// ---- FaultPlan ----

void FaultPlan::failNth(Op op, std::uint64_t nth, Status status, int line) {
    // The order of the fields is that of Rule: op, line, nth, onwards, status. The count of calls
    // seen starts at 0 here, so nth counts from the moment the rule is added, not from the start
    // of the bench.
    rules_.push_back({op, line, nth, false, status});
}

void FaultPlan::failFrom(Op op, std::uint64_t nth, Status status, int line) {
    rules_.push_back({op, line, nth, true, status});
}

// Gives the status of the first rule, in the order they were added, that hits this call. With nth
// = 2, a failNth rule hits the second matching call alone, and a failFrom rule hits the second,
// the third and so on.
std::optional<Status> FaultPlan::onCall(Op op, int line) {
    std::optional<Status> result;
    for (auto &rule : rules_) {
        // A negative rule line matches any call. Operations other than the two transactions pass
        // line -1, so a rule with a line of 0 or more never matches them.
        if (rule.op != op || (rule.line >= 0 && rule.line != line)) continue;
        // Counting goes on for the remaining rules even after one has hit. Leaving the loop at the
        // first hit would make later rules miss this call and fire too late.
        ++rule.seen;
        bool hit = rule.onwards ? rule.seen >= rule.nth : rule.seen == rule.nth;
        if (hit && !result) result = rule.status;
    }
    return result;
}

// ---- SimBench: building and bookkeeping ----

SimBench::SimBench() = default;
SimBench::~SimBench() = default;

// Location ids left at 0 are filled in from the chip's position: the first chip gets 0x211 and
// 0x212, the second 0x221 and 0x222. The returned reference points into the vector, so adding
// another chip can invalidate it.
SimChip &SimBench::addChip(SimChip chip) {
    const Word base = 0x211 + 0x10 * Word(chips.size());
    if (chip.locationA == 0) chip.locationA = base;
    if (chip.locationB == 0) chip.locationB = base + 1;
    chips.push_back(std::move(chip));
    return chips.back();
}

// With two chips and no explicit order the result is (0,0), (1,0), (0,1), (1,1). Chip indices in
// recordOrder are used unchecked by fetchDeviceList(), so they must name existing chips.
std::vector<std::pair<std::size_t, int>> SimBench::records() const {
    if (!recordOrder.empty()) return recordOrder;
    std::vector<std::pair<std::size_t, int>> out;
    for (std::size_t i = 0; i < chips.size(); ++i) out.emplace_back(i, 0);
    for (std::size_t i = 0; i < chips.size(); ++i) out.emplace_back(i, 1);
    return out;
}

// Returns copies, which stay valid when the log is trimmed or cleared later. Calls already trimmed
// away are not found.
std::vector<CallRecord> SimBench::calls(Op op) const {
    std::vector<CallRecord> out;
    for (const auto &c : log)
        if (c.op == op) out.push_back(c);
    return out;
}

// Reads and writes together in the order they were made, failed ones included. A negative line
// selects all lines.
std::vector<CallRecord> SimBench::transactions(int line) const {
    std::vector<CallRecord> out;
    for (const auto &c : log)
        if ((c.op == Op::writeTransaction || c.op == Op::readTransaction) &&
            (line < 0 || c.line == line))
            out.push_back(c);
    return out;
}

std::size_t SimBench::openHandles() const { return handles_.size(); }

// Returns the index of the new record rather than a reference, because the log's storage moves as
// it grows. The caller must look at pendingFault_ before it changes any chip state, and must end
// with finish() on this index.
std::size_t SimBench::begin(Op op, Word handle, int line) {
    CallRecord call;
    call.op = op;
    call.handle = handle;
    call.line = line;
    // The record carries the time before the cost is added, while the body of the operation
    // already sees the time after it.
    call.timeUs = nowUs_;
    nowUs_ += callCostUs;
    record(std::move(call));
    // Assigned on each call, also when no fault is due, so a fault from an earlier call cannot
    // linger.
    pendingFault_ = faults.onCall(op, line);
    return log.size() - 1;
}

void SimBench::record(CallRecord call) {
    // No call is under way here: calls do not nest, so no index is lost.
    if (logLimit != 0 && log.size() >= 2 * logLimit) {
        // Trimming waits until the log holds twice the limit, so the cost of moving records is
        // spread over many calls. With a limit of 100, the call that finds 200 records drops 101,
        // keeps 99 and becomes the 100th.
        log.erase(log.begin(), log.end() - std::ptrdiff_t(logLimit - 1));
        // Runs after the old records are gone but before the new one is appended, so the callback
        // does not see the call that caused the trimming.
        if (onLogTrimmed) onLogTrimmed();
    }
    log.push_back(std::move(call));
}

Status SimBench::finish(std::size_t call, Status status) {
    log[call].status = status;
    return status;
}

// The pointer goes into handles_ and is good only until a handle is opened or closed.
SimBench::OpenHandle *SimBench::findHandle(Word handle) {
    for (auto &h : handles_)
        if (h.first == handle) return &h.second;
    return nullptr;
}

// Accepts handles of either kind, SPI or USB, and gives null for one that is unknown or already
// closed.
SimChip *SimBench::chipOfHandle(Word handle) {
    OpenHandle *h = findHandle(handle);
    return h ? &chips[h->chip] : nullptr;
}

Word SimBench::newHandle(std::size_t chip, int channel, bool spi) {
    // Handle values count up and a closed one is not handed out again at once, so a stale handle
    // fails its lookup instead of reaching a newer channel. The first two are 0x1A2B0001 and
    // 0x1A2B0112.
    Word handle = nextHandle_;
    nextHandle_ += 0x111;
    handles_.push_back({handle, OpenHandle{chip, channel, spi}});
    return handle;
}

// Turns a USB handle back into the number under which openByLocation() entered it, so SPI and USB
// handles can share one table.
static Word handleValue(usb::DeviceHandle handle) {
    return Word(reinterpret_cast<std::uintptr_t>(handle));
}

// ---- Clock ----

void SimBench::sleepMs(std::uint32_t ms) {
    // Does not go through begin(): a sleep costs exactly its own length, without callCostUs, and
    // fault rules are not consulted. The record carries the time before the sleep.
    CallRecord call;
    call.op = Op::sleep;
    call.sleepMs_ = ms;
    call.timeUs = nowUs_;
    record(std::move(call));
    nowUs_ += std::uint64_t(ms) * 1000;
    sleptMs_ += ms;
}

// ---- SPI engine ----

Status SimBench::countDevices(Word *count) {
    auto c = begin(Op::countDevices, 0);
    if (pendingFault_) return finish(c, *pendingFault_);
    *count = Word(chips.size());
    log[c].count_ = *count;
    return finish(c, 0);
}

// The index counts chips, not channels, and the location given is that of the chip's first
// channel.
Status SimBench::getDeviceNameAndLocation(Word index, char *name, Word nameSize,
                                          Word *locationId) {
    auto c = begin(Op::getDeviceNameAndLocation, 0);
    log[c].index_ = index;
    log[c].nameSize_ = nameSize;
    if (pendingFault_) return finish(c, *pendingFault_);
    // A size of 0 must be turned away here, because nameSize - 1 below would wrap around to a huge
    // value.
    if (index >= chips.size() || nameSize == 0) return finish(c, simFailure);
    const SimChip &chip = chips[index];
    // A long name is cut to leave room for the terminating zero: with nameSize 5, a name of 7
    // characters arrives as its first 4.
    std::size_t n = std::min<std::size_t>(chip.spiName.size(), nameSize - 1);
    std::memcpy(name, chip.spiName.data(), n);
    name[n] = '\0';
    *locationId = chip.locationA;
    return finish(c, 0);
}

Status SimBench::openByNameAndLocation(const char *name, Word locationId, Word *handle) {
    auto c = begin(Op::openByNameAndLocation, 0);
    log[c].locationId_ = locationId;
    if (pendingFault_) return finish(c, *pendingFault_);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // Both the name and the location must match. A channel that is already open may be opened
        // again and then has two independent handles.
        if (chips[i].locationA == locationId && name && chips[i].spiName == name) {
            *handle = newHandle(i, 0, true);
            // begin() logged the handle as 0, since it was not known yet; a failed open keeps that
            // 0.
            log[c].handle = *handle;
            return finish(c, 0);
        }
    }
    return finish(c, simFailure);
}

// A forced fault returns before the handle is removed, so the channel still counts as open and can
// be closed again. A handle opened through the USB library is refused here; close() takes those.
Status SimBench::closeChannel(Word handle) {
    auto c = begin(Op::closeChannel, handle);
    if (pendingFault_) return finish(c, *pendingFault_);
    auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto &h) {
        return h.first == handle && h.second.spi;
    });
    if (it == handles_.end()) return finish(c, simFailure);
    handles_.erase(it);
    return finish(c, 0);
}

Status SimBench::initChannel(Word handle, Word clockDivisor) {
    auto c = begin(Op::initChannel, handle);
    log[c].divisor_ = clockDivisor;
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip) return finish(c, simFailure);
    chip->lastInitDivisor = clockDivisor;
    chip->lastClockDivisor = clockDivisor;
    // Taken after the call's cost was charged, so the rise delay of pin 2 runs from the end of
    // this call.
    chip->initialisedAtUs = nowUs_;
    return finish(c, 0);
}

Status SimBench::setClockDivisor(Word handle, Word clockDivisor, Word *frequency) {
    auto c = begin(Op::setClockDivisor, handle);
    log[c].divisor_ = clockDivisor;
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip) return finish(c, simFailure);
    chip->lastClockDivisor = clockDivisor;
    // Integer division, so the result is rounded down: divisor 0 gives 6000000, 5 gives 1000000
    // and 6 gives 857142.
    if (frequency) *frequency = 6000000 / (clockDivisor + 1);
    return finish(c, 0);
}

Status SimBench::setUpperPins(Word handle, const usb::ChipSelectLevels *chipSelects,
                              const usb::UpperPinSettings *pins) {
    auto c = begin(Op::setUpperPins, handle);
    // What was passed is logged before the checks, so the record shows the request even if the
    // call fails. The chip itself changes only when both structures are given.
    if (chipSelects) log[c].chipSelects_ = *chipSelects;
    if (pins) log[c].pins_ = *pins;
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip || !chipSelects || !pins) return finish(c, simFailure);
    chip->chipSelects = *chipSelects;
    chip->pins = *pins;
    return finish(c, 0);
}

// The levels are worked out at the time after this call's own cost. With a rise delay of 2 ms, a
// cost of 1000 us and an init that ends at 1000 us, a read begun at once sees 2000 us and reports
// 0; the next sees 3000 us and reports pin2Level.
Status SimBench::readUpperPins(Word handle, usb::UpperPinLevels *levels) {
    auto c = begin(Op::readUpperPins, handle);
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip || !levels) return finish(c, simFailure);
    Word pin2 = chip->pin2Level;
    if (chip->pin2NeverRises)
        pin2 = 0;
    else if (nowUs_ < chip->initialisedAtUs + chip->pin2RiseDelayMs * 1000)
        pin2 = 0;
    // Pins count from 1 and the array from 0. A first pin set as an output reads back the level
    // the host gave it; as an input it reads 1.
    levels->level[0] = chip->pins.pin[0].direction ? chip->pins.pin[0].level : 1;
    levels->level[1] = pin2;
    levels->level[2] = 0;
    levels->level[3] = 0;
    log[c].levels_ = *levels;
    return finish(c, 0);
}

Status SimBench::writeTransaction(Word handle, const usb::SpiStartCondition *start,
                                  Word writeBitOrder, Word writeClockEdge,
                                  Word controlBitCount, const std::uint8_t *controlBytes,
                                  Word controlByteCount, Word dataFlag, Word dataBitCount,
                                  const std::uint8_t *dataBytes, Word dataByteCount,
                                  const usb::SpiWaitForWrite *, const usb::UpperPinStates *) {
    // Without a start condition there is no chip-select line; the -1 makes the range check below
    // fail the call after it has been logged.
    int line = start ? int(start->chipSelectLine) : -1;
    auto c = begin(Op::writeTransaction, handle, line);
    log[c].control.assign(controlBytes, controlBytes + controlByteCount);
    // Data bytes passed without a data phase are not logged, and the model is told of 0 data bits,
    // although frame.dataBits still shows the count as passed.
    if (dataFlag && dataBytes) log[c].data.assign(dataBytes, dataBytes + dataByteCount);
    SpiFrame &frame = log[c].frame_;
    if (start) frame.start = *start;
    frame.writeBitOrder = writeBitOrder;
    frame.writeClockEdge = writeClockEdge;
    frame.controlBits = controlBitCount;
    frame.dataFlag = dataFlag;
    frame.dataBits = dataBitCount;
    // Stands after the record is filled and before the model is reached: a forced fault leaves a
    // full record of the attempt, but the device never sees the bits.
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip || line < 0 || line > 4) return finish(c, simFailure);
    auto &model = chip->lines[std::size_t(line)];
    if (!model) return finish(c, 0);  // nobody listens on that line
    // The model gets copies rather than references into the log, whose storage can move when a
    // record is appended. finish() writes to index c once the model returns, so a model must not
    // clear or trim the log.
    std::vector<std::uint8_t> control = log[c].control;
    std::vector<std::uint8_t> data = log[c].data;
    return finish(c, model->write(*this, control, controlBitCount, data,
                                  dataFlag ? dataBitCount : 0));
}

Status SimBench::readTransaction(Word handle, const usb::SpiStartCondition *start,
                                 Word writeBitOrder, Word writeClockEdge, Word controlBitCount,
                                 const std::uint8_t *controlBytes, Word controlByteCount,
                                 Word readBitOrder, Word readClockEdge, Word dataBitCount,
                                 std::uint8_t *dataBytes, Word *byteCount,
                                 const usb::UpperPinStates *) {
    int line = start ? int(start->chipSelectLine) : -1;
    auto c = begin(Op::readTransaction, handle, line);
    log[c].control.assign(controlBytes, controlBytes + controlByteCount);
    SpiFrame &frame = log[c].frame_;
    if (start) frame.start = *start;
    frame.writeBitOrder = writeBitOrder;
    frame.writeClockEdge = writeClockEdge;
    frame.controlBits = controlBitCount;
    frame.readBitOrder = readBitOrder;
    frame.readClockEdge = readClockEdge;
    frame.dataBits = dataBitCount;
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handle);
    if (!chip || line < 0 || line > 4) return finish(c, simFailure);
    // Rounded up to whole bytes: 12 bits take 2 bytes, 16 take 2 and 17 take 3.
    std::size_t bytes = (dataBitCount + 7) / 8;
    std::vector<std::uint8_t> out(bytes, 0xFF);  // an idle data line reads high
    Status status = 0;
    // A line without a model still succeeds, and the host receives the 0xFF filling.
    if (auto &model = chip->lines[std::size_t(line)])
        status = model->read(*this, log[c].control, controlBitCount, dataBitCount, out.data());
    // The model writes into a buffer of the bench, so when it fails, the caller's bytes and byte
    // count stay untouched and the record holds no data.
    if (status == 0) {
        std::copy(out.begin(), out.end(), dataBytes);
        if (byteCount) *byteCount = Word(bytes);
        log[c].data = out;
    }
    return finish(c, status);
}

// ---- USB device library ----

Status SimBench::buildDeviceList(Word *count) {
    // Counts channels, not chips as countDevices() does: two chips give 4 in the default order.
    auto c = begin(Op::buildDeviceList, 0);
    if (pendingFault_) return finish(c, *pendingFault_);
    *count = Word(records().size());
    log[c].count_ = *count;
    return finish(c, 0);
}

Status SimBench::fetchDeviceList(usb::DeviceRecord *out, Word *count) {
    auto c = begin(Op::fetchDeviceList, 0);
    if (pendingFault_) return finish(c, *pendingFault_);
    auto recs = records();
    // On entry count is the room in the caller's array, on return the number of records written.
    // Too little room fails the call without writing a partial list.
    if (!out || !count || *count < recs.size()) return finish(c, simFailure);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const SimChip &chip = chips[recs[i].first];
        usb::DeviceRecord &r = out[i];
        // Clears the whole record first, so the fields not set below read as 0 rather than as the
        // caller's old contents.
        std::memset(r.bytes, 0, sizeof r.bytes);
        r.setField(0, recs[i].second == 0 ? 2 : 3);  // flags, as the library keeps them
        r.setField(4, chip.type);
        r.setField(8, 0x04036010);
        r.setField(12, recs[i].second == 0 ? chip.locationA : chip.locationB);
    }
    *count = Word(recs.size());
    return finish(c, 0);
}

Status SimBench::openByLocation(Word locationId, Word openMode, usb::DeviceHandle *handle) {
    auto c = begin(Op::openByLocation, 0);
    log[c].locationId_ = locationId;
    log[c].openMode_ = openMode;
    if (pendingFault_) return finish(c, *pendingFault_);
    if (openMode != usb::openByLocationMode || !handle) return finish(c, simFailure);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // The location id alone decides which channel is opened; the first chip with a match wins.
        // Chips are searched directly, so recordOrder has no influence here.
        int channel = chips[i].locationA == locationId ? 0
                      : chips[i].locationB == locationId ? 1
                                                         : -1;
        if (channel < 0) continue;
        Word h = newHandle(i, channel, false);
        *handle = usb::deviceHandleOf(h);
        log[c].handle = h;
        return finish(c, 0);
    }
    return finish(c, simFailure);
}

Status SimBench::setTimeouts(usb::DeviceHandle handle, Word readMs, Word writeMs) {
    auto c = begin(Op::setTimeouts, handleValue(handle));
    log[c].readTimeoutMs_ = readMs;
    log[c].writeTimeoutMs_ = writeMs;
    if (pendingFault_) return finish(c, *pendingFault_);
    OpenHandle *h = findHandle(handleValue(handle));
    if (!h) return finish(c, simFailure);
    // The time-outs matter only for the FIFO on the second channel. On other channels the call
    // succeeds and leaves nothing but its record.
    if (auto &fifo = chips[h->chip].fifo; fifo && h->channel == 1) {
        fifo->readTimeoutMs = readMs;
        fifo->writeTimeoutMs = writeMs;
    }
    return finish(c, 0);
}

Status SimBench::write(usb::DeviceHandle handle, const void *buffer, Word count,
                       Word *written) {
    auto c = begin(Op::write, handleValue(handle));
    log[c].bytesAsked_ = count;
    auto bytes = static_cast<const std::uint8_t *>(buffer);
    // Logged before the fault check: after a forced failure the record holds the bytes although
    // none reached the channel.
    if (bytes) log[c].data.assign(bytes, bytes + count);
    if (pendingFault_) return finish(c, *pendingFault_);
    OpenHandle *h = findHandle(handleValue(handle));
    if (!h) return finish(c, simFailure);
    if (auto &fifo = chips[h->chip].fifo; fifo && h->channel == 1 && bytes)
        fifo->written.insert(fifo->written.end(), bytes, bytes + count);
    if (written) *written = count;
    return finish(c, 0);
}

// Takes bytes from the front of the pending queue and succeeds even with fewer than asked for, so
// a caller must compare the count delivered. The record keeps the counts, not the bytes.
Status SimBench::read(usb::DeviceHandle handle, void *buffer, Word count, Word *got) {
    auto c = begin(Op::read, handleValue(handle));
    log[c].bytesAsked_ = count;
    if (pendingFault_) return finish(c, *pendingFault_);
    OpenHandle *h = findHandle(handleValue(handle));
    if (!h || !buffer) return finish(c, simFailure);
    auto &fifo = chips[h->chip].fifo;
    Word n = 0;
    if (fifo && h->channel == 1) {
        // Reads stopped by a forced fault or a bad handle do not get this far and are not counted
        // towards shortReadNth. Counting starts at 1, so the default of 0 never matches.
        ++fifo->reads;
        Word want = count;
        // The bytes held back stay queued for the next read. With 1000 pending, a read of 512 that
        // is 2 short delivers 510 and leaves 490. Holding back more than was asked for gives 0
        // instead of wrapping around.
        if (fifo->shortReadNth == fifo->reads) want = want > fifo->shortReadBy ? want - fifo->shortReadBy : 0;
        n = Word(std::min<std::size_t>(want, fifo->pending.size()));
        auto out = static_cast<std::uint8_t *>(buffer);
        std::copy_n(fifo->pending.begin(), n, out);
        fifo->pending.erase(fifo->pending.begin(), fifo->pending.begin() + n);
        // A read that finds too few bytes waits out the read time-out.
        if (n < count) nowUs_ += std::uint64_t(fifo->readTimeoutMs) * 1000;
    }
    if (got) *got = n;
    log[c].bytesDelivered_ = n;
    return finish(c, 0);
}

// Bit 0 of the mask drops the bytes waiting to be read. Other bits change nothing in the channel,
// but the purge is counted whatever the mask, and the bytes the host wrote are kept.
Status SimBench::purge(usb::DeviceHandle handle, Word mask) {
    auto c = begin(Op::purge, handleValue(handle));
    log[c].mask_ = mask;
    if (pendingFault_) return finish(c, *pendingFault_);
    OpenHandle *h = findHandle(handleValue(handle));
    if (!h) return finish(c, simFailure);
    if (auto &fifo = chips[h->chip].fifo; fifo && h->channel == 1) {
        ++fifo->purges;
        if (mask & 1) fifo->pending.clear();
    }
    return finish(c, 0);
}

// The counterpart of closeChannel() for handles from openByLocation(); an SPI handle is refused.
// After a forced fault the handle stays open.
Status SimBench::close(usb::DeviceHandle handle) {
    auto c = begin(Op::close, handleValue(handle));
    if (pendingFault_) return finish(c, *pendingFault_);
    Word value = handleValue(handle);
    auto it = std::find_if(handles_.begin(), handles_.end(), [&](const auto &h) {
        return h.first == value && !h.second.spi;
    });
    if (it == handles_.end()) return finish(c, simFailure);
    handles_.erase(it);
    return finish(c, 0);
}

Status SimBench::readUserMemory(usb::DeviceHandle handle, std::uint8_t *buffer, Word size,
                                Word *got) {
    auto c = begin(Op::readUserMemory, handleValue(handle));
    log[c].bytesAsked_ = size;
    if (pendingFault_) return finish(c, *pendingFault_);
    SimChip *chip = chipOfHandle(handleValue(handle));
    if (!chip || !buffer || !chip->userMemoryReadable) return finish(c, simFailure);
    // Delivers no more than the memory holds: asking for 64 bytes of a 32-byte memory succeeds
    // with 32, and the rest of the buffer is left alone.
    Word n = Word(std::min<std::size_t>(size, chip->userMemory.size()));
    std::copy_n(chip->userMemory.begin(), n, buffer);
    if (got) *got = n;
    log[c].data.assign(buffer, buffer + n);
    return finish(c, 0);
}

}  // namespace omra::sim
