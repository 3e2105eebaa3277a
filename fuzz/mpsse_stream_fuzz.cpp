// The chip emulator's command stream: any bytes written to the serial engine,
// in pieces whose sizes come from the input. A command cut by the end of a
// write is completed by the next one, so the pieces change nothing: replies,
// transactions and pins are those of the whole stream written at once. The
// engine never hands over more than asked, and every transaction it reports
// holds the bytes its bit counts say.
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "sim/mpsse_engine.hpp"

namespace {

using omra::fuzz::check;
using omra::sim::WireTransaction;

// Answers every read with a pattern of its line, and keeps what it saw.
class RecordingTarget : public omra::sim::MpsseTarget {
public:
    void transaction(WireTransaction &t) override {
        check(t.line >= 0 && t.line < 5, "a transaction is on a chip-select line");
        check(t.written.size() == (t.writtenBits + 7) / 8, "the written bytes hold the written bits");
        check(t.writtenBeforeRead <= t.writtenBits, "the command part is part of what was written");
        t.read.assign((t.readBits + 7) / 8, std::uint8_t(0x35 + 0x11 * t.line));
        seen.push_back(t);
    }
    std::uint8_t lowInputs() override { return 0xF3; }
    std::vector<WireTransaction> seen;
};

struct Run {
    std::vector<std::uint8_t> replies;
    std::vector<WireTransaction> seen;
    std::uint8_t low, lowDir, high, highDir;
    std::uint16_t divisor;
    std::uint64_t clocked, bad;
};

bool same(const WireTransaction &a, const WireTransaction &b) {
    return a.line == b.line && a.written == b.written && a.writtenBits == b.writtenBits &&
           a.writtenBeforeRead == b.writtenBeforeRead && a.readBits == b.readBits &&
           a.clockedBits == b.clockedBits;
}

Run run(bool hSeries, const std::uint8_t *stream, std::size_t size, const std::vector<std::size_t> &pieces) {
    RecordingTarget target;
    omra::sim::MpsseEngine engine(&target, hSeries);
    Run r;
    std::size_t at = 0;
    auto drain = [&] {
        std::uint8_t out[300];
        const std::size_t ready = engine.replyReady();
        const std::size_t max = ready < sizeof out ? ready : sizeof out;
        const std::size_t got = engine.take(out, max);
        check(got <= max, "the engine hands over no more than asked");
        r.replies.insert(r.replies.end(), out, out + got);
    };
    for (std::size_t piece : pieces) {
        const std::size_t n = piece < size - at ? piece : size - at;
        engine.write(stream + at, n);
        at += n;
        drain();
    }
    engine.write(stream + at, size - at);
    while (engine.replyReady() > 0) drain();
    r.seen = std::move(target.seen);
    r.low = engine.lowValue();
    r.lowDir = engine.lowDirection();
    r.high = engine.highValue();
    r.highDir = engine.highDirection();
    r.divisor = engine.divisor();
    r.clocked = engine.clockedBits();
    r.bad = engine.badCommands();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const bool hSeries = data[0] & 1;
    // Byte 1: how many piece sizes follow; the rest is the command stream.
    const std::size_t pieceCount = std::min<std::size_t>(data[1] % 16, size - 2);
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < pieceCount; ++i) pieces.push_back(data[2 + i] % 32);
    const std::uint8_t *stream = data + 2 + pieceCount;
    const std::size_t streamSize = size - 2 - pieceCount;

    const Run whole = run(hSeries, stream, streamSize, {});
    const Run cut = run(hSeries, stream, streamSize, pieces);
    check(whole.replies == cut.replies, "pieces give the replies of the whole stream");
    check(whole.seen.size() == cut.seen.size(), "pieces give the transactions of the whole stream");
    for (std::size_t i = 0; i < whole.seen.size(); ++i)
        check(same(whole.seen[i], cut.seen[i]), "pieces give the transactions of the whole stream");
    check(whole.low == cut.low && whole.lowDir == cut.lowDir && whole.high == cut.high &&
              whole.highDir == cut.highDir && whole.divisor == cut.divisor &&
              whole.clocked == cut.clocked && whole.bad == cut.bad,
          "pieces leave the pins, the divisor and the counts of the whole stream");
    return 0;
}
