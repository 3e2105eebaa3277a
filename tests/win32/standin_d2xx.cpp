// Stand-in D2XX library (FTD2XX.dll by name, for the x64 omra.dll): the D2XX
// functions omra.dll takes, over the chip emulator presenting the attached
// bench. The bytes omra.dll writes reach the emulated command processor as
// they would reach a chip, and reads come back without the packets' status
// bytes, as D2XX delivers them. Each interface is an entry of the device
// list with the bench's own location id, so locations read the same as on
// the simulated bench.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ftdi_emulator.hpp"
#include "standin_bench.hpp"

namespace ftdi = omra::usb::ftdi;
using omra::sim::FtdiEmulator;
using omra::sim::SimBench;

namespace {

using D2xxStatus = ULONG;
constexpr D2xxStatus ok = 0, invalidHandle = 1, deviceNotFound = 2, deviceNotOpened = 3,
                     ioError = 4, invalidParameter = 6, otherError = 18;

struct ListEntry {
    DWORD flags;
    DWORD type;
    DWORD id;
    DWORD locationId;
    char serialNumber[16];
    char description[64];
    void *handle;
};

struct Interface {
    ftdi::PortPath path;
    ftdi::Interface which;
    std::size_t chip;  // in the emulator
};

struct Open {
    std::unique_ptr<ftdi::Channel> channel;
    DWORD location = 0;
    std::size_t packetSize = 64;
    std::uint32_t readMs = 0;  // D2XX's transfers start without a bound
    std::vector<std::uint8_t> data;  // received, not yet read
    std::vector<std::uint8_t> eeprom;
};

std::mutex mutex;
SimBench *emulated = nullptr;
std::unique_ptr<FtdiEmulator> emulator;
std::map<DWORD, Interface> interfaces;  // by location id
std::vector<ListEntry> list;
std::map<void *, std::unique_ptr<Open>> opened;

// The emulator of the attached bench, made anew when another is attached.
FtdiEmulator &emu() {
    SimBench *bench = standinSimBench();
    if (bench != emulated || !emulator) {
        opened.clear();  // their channels go before the emulator
        emulator = std::make_unique<FtdiEmulator>(*bench);
        emulator->keepWrites = false;
        emulated = bench;
        interfaces.clear();
        list.clear();
    }
    return *emulator;
}

Open *find(void *handle) {
    auto it = opened.find(handle);
    return it == opened.end() ? nullptr : it->second.get();
}

void copyText(char *to, std::size_t room, const std::string &text) {
    std::memset(to, 0, room);
    std::memcpy(to, text.data(), std::min(text.size(), room - 1));
}

D2xxStatus statusOf(ftdi::Result r) {
    switch (r) {
    case ftdi::Result::ok: return ok;
    case ftdi::Result::notFound: return deviceNotFound;
    case ftdi::Result::busy:
    case ftdi::Result::accessDenied: return deviceNotOpened;
    case ftdi::Result::invalidArgument: return invalidParameter;
    default: return ioError;
    }
}

template <class Body>
D2xxStatus guarded(Body &&body) noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex);
        return body();
    } catch (...) {
        return otherError;
    }
}

template <class Body>
D2xxStatus onHandle(void *handle, Body &&body) noexcept {
    return guarded([&]() -> D2xxStatus {
        emu();
        Open *o = find(handle);
        return o ? body(*o) : invalidHandle;
    });
}

}  // namespace

extern "C" {

D2xxStatus WINAPI FT_CreateDeviceInfoList(DWORD *count) {
    return guarded([&]() -> D2xxStatus {
        if (!count) return invalidParameter;
        FtdiEmulator &e = emu();
        std::vector<ftdi::DeviceInfo> devices;
        if (ftdi::Result r = e.listDevices(devices); r != ftdi::Result::ok) return statusOf(r);
        list.clear();
        interfaces.clear();
        for (const ftdi::DeviceInfo &d : devices) {
            std::size_t chip = 0;
            while (chip < e.chips.size() && !(e.chips[chip].path == d.path)) ++chip;
            if (chip == e.chips.size()) continue;
            const auto &sc = e.bench().chips[e.chips[chip].benchChip];
            const bool h = d.release == ftdi::releaseH;
            for (int k = 0; k < 2; ++k) {
                ListEntry entry{};
                const DWORD location = k == 0 ? sc.locationA : sc.locationB;
                bool isOpen = false;
                for (const auto &held : opened) isOpen = isOpen || held.second->location == location;
                entry.flags = (isOpen ? 1 : 0) | (h ? 2 : 0);
                entry.type = h ? 6 : 4;
                entry.id = DWORD(d.vendorId) << 16 | d.productId;
                entry.locationId = location;
                copyText(entry.serialNumber, sizeof entry.serialNumber,
                         d.serial.empty() ? "" : d.serial + (k == 0 ? "A" : "B"));
                copyText(entry.description, sizeof entry.description,
                         d.product + (k == 0 ? " A" : " B"));
                list.push_back(entry);
                interfaces[location] = Interface{d.path, ftdi::Interface(k), chip};
            }
        }
        *count = DWORD(list.size());
        return ok;
    });
}

D2xxStatus WINAPI FT_GetDeviceInfoList(ListEntry *entries, DWORD *count) {
    return guarded([&]() -> D2xxStatus {
        if (!entries || !count) return invalidParameter;
        emu();
        std::copy(list.begin(), list.end(), entries);
        *count = DWORD(list.size());
        return ok;
    });
}

D2xxStatus WINAPI FT_OpenEx(void *argument, DWORD flags, void **handle) {
    return guarded([&]() -> D2xxStatus {
        if (!handle || flags != 4) return invalidParameter;  // by location only
        FtdiEmulator &e = emu();
        const auto at = interfaces.find(DWORD(reinterpret_cast<std::uintptr_t>(argument)));
        if (at == interfaces.end()) return deviceNotFound;
        auto o = std::make_unique<Open>();
        if (ftdi::Result r = e.open(at->second.path, at->second.which, o->channel);
            r != ftdi::Result::ok)
            return statusOf(r);
        o->packetSize = o->channel->packetSize();
        o->location = at->first;
        *handle = o.get();
        opened[o.get()] = std::move(o);
        return ok;
    });
}

D2xxStatus WINAPI FT_Close(void *handle) {
    return onHandle(handle, [&](Open &o) {
        const D2xxStatus s = statusOf(o.channel->close());
        opened.erase(handle);
        return s;
    });
}

D2xxStatus WINAPI FT_ResetDevice(void *handle) {
    return onHandle(handle, [](Open &o) {
        o.data.clear();
        return statusOf(o.channel->reset());
    });
}

D2xxStatus WINAPI FT_SetBitMode(void *handle, UCHAR mask, UCHAR mode) {
    return onHandle(handle, [&](Open &o) {
        if (mode != 0 && mode != 2) return invalidParameter;
        return statusOf(o.channel->setBitMode(mask, ftdi::BitMode(mode)));
    });
}

D2xxStatus WINAPI FT_SetLatencyTimer(void *handle, UCHAR ms) {
    return onHandle(handle, [&](Open &o) {
        if (ms < 2) return invalidParameter;  // D2XX takes 2..255
        return statusOf(o.channel->setLatencyTimer(ms));
    });
}

D2xxStatus WINAPI FT_Purge(void *handle, ULONG mask) {
    return onHandle(handle, [&](Open &o) {
        const bool fromChip = mask & 1, toChip = mask & 2;
        if (!fromChip && !toChip) return invalidParameter;
        if (fromChip) o.data.clear();
        return statusOf(o.channel->purge(fromChip, toChip));
    });
}

D2xxStatus WINAPI FT_SetTimeouts(void *handle, ULONG readMs, ULONG writeMs) {
    return onHandle(handle, [&](Open &o) {
        // 0 is D2XX's "no bound"; the emulator's channel always has one.
        ftdi::Result r = o.channel->setTimeouts(readMs ? readMs : 60000, writeMs ? writeMs : 60000);
        if (r == ftdi::Result::ok) o.readMs = readMs;
        return statusOf(r);
    });
}

D2xxStatus WINAPI FT_Write(void *handle, void *buffer, DWORD count, DWORD *written) {
    return onHandle(handle, [&](Open &o) {
        if (!written || (!buffer && count)) return invalidParameter;
        *written = 0;
        if (count == 0) return ok;
        std::size_t n = 0;
        ftdi::Result r = o.channel->write(static_cast<const std::uint8_t *>(buffer), count, &n);
        *written = DWORD(n);
        return r == ftdi::Result::timeout ? ok : statusOf(r);
    });
}

// Returns when count data bytes have come or the read time-out has passed
// in the bench's time, with what came.
D2xxStatus WINAPI FT_Read(void *handle, void *buffer, DWORD count, DWORD *received) {
    return onHandle(handle, [&](Open &o) {
        if (!received || (!buffer && count)) return invalidParameter;
        *received = 0;
        SimBench &bench = *emulated;
        const std::uint64_t deadline = bench.nowMs() + (o.readMs ? o.readMs : 60000);
        const std::size_t payload = o.packetSize - 2;
        std::vector<std::uint8_t> raw;
        while (o.data.size() < count) {
            const std::size_t packets =
                std::min<std::size_t>((count - o.data.size() + payload - 1) / payload, 64);
            raw.resize(packets * o.packetSize);
            std::size_t got = 0;
            const std::uint64_t before = bench.nowUs();
            ftdi::Result r = o.channel->read(raw.data(), raw.size(), &got);
            for (std::size_t at = 0; at + 2 <= got; at += o.packetSize) {
                const std::size_t end = std::min(got, at + o.packetSize);
                o.data.insert(o.data.end(), raw.begin() + std::ptrdiff_t(at + 2),
                              raw.begin() + std::ptrdiff_t(end));
            }
            if (r != ftdi::Result::ok && r != ftdi::Result::timeout) return statusOf(r);
            if (o.data.size() >= count || bench.nowMs() >= deadline) break;
            if (bench.nowUs() == before) bench.advanceUs(1000);
        }
        const std::size_t n = std::min<std::size_t>(count, o.data.size());
        if (n) std::memcpy(buffer, o.data.data(), n);
        o.data.erase(o.data.begin(), o.data.begin() + std::ptrdiff_t(n));
        *received = DWORD(n);
        return ok;
    });
}

// One word of the EEPROM; the image is read from the emulated chip at word 0
// and kept for the words after it.
D2xxStatus WINAPI FT_ReadEE(void *handle, DWORD wordOffset, WORD *value) {
    return onHandle(handle, [&](Open &o) {
        if (!value) return invalidParameter;
        if (wordOffset == 0 || o.eeprom.empty()) {
            ftdi::Result r = o.channel->readEeprom(o.eeprom);
            if (r != ftdi::Result::ok || o.eeprom.size() < 2) return statusOf(r);
        }
        // Word addresses wrap on the part's size, as on the real parts.
        const std::size_t at = (wordOffset * 2) % o.eeprom.size();
        *value = WORD(o.eeprom[at] | o.eeprom[at + 1] << 8);
        return ok;
    });
}

// The emulator presenting the attached bench, for tests that read the byte
// streams its chips received.
FtdiEmulator *standinD2xxEmulator() {
    std::lock_guard<std::mutex> lock(mutex);
    return &emu();
}

}  // extern "C"
