// The VXI-11 core channel's messages (the VXIbus Consortium's VXI-11 RPC
// protocol, program 0x0607AF version 1) that the simulated generator
// answers, with their XDR routines over libtirpc's primitives.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

namespace omra::sim::vxi11 {

// Defines the numbers and message structs that the VXI-11 server and its clients exchange. The
// server picks a handler by Procedure, decodes a Parms struct through its XDR routine, fills a
// Resp struct and sends it back the same way. The structs' defaults are a successful, empty
// message, so a handler sets just what differs.
constexpr rpcprog_t coreProgram = 0x0607AF;
constexpr rpcvers_t coreVersion = 1;

enum Procedure : rpcproc_t {
    createLink = 10,
    deviceWrite = 11,
    deviceRead = 12,
    deviceReadStb = 13,
    deviceTrigger = 14,
    deviceClear = 15,
    deviceRemote = 16,
    deviceLocal = 17,
    deviceLock = 18,
    deviceUnlock = 19,
    deviceEnableSrq = 20,
    // The dispatcher has no case for this one and answers that the procedure is unavailable.
    deviceDocmd = 22,
    destroyLink = 23,
    createIntrChan = 25,
    destroyIntrChan = 26,
};

// Device_ErrorCode values.
enum Error : std::int32_t {
    noError = 0,
    deviceNotAccessible = 3,
    invalidLinkIdentifier = 4,
    operationNotSupported = 8,
    ioTimeout = 15,
    abort = 23,
};

// Device_Flags and Device_ReadResp reasons.
constexpr std::int32_t flagEnd = 0x08;
constexpr std::int32_t flagTermCharSet = 0x80;
// The reasons are bits and can combine: a termination character that is also the last of an answer
// gives 2 | 4 = 6.
constexpr std::int32_t reasonRequestCount = 1;
constexpr std::int32_t reasonTermChar = 2;
constexpr std::int32_t reasonEnd = 4;

// The longest device name and message taken.
constexpr u_int maxDeviceName = 256;
// Both the size announced to a new link and the limit when decoding a write, so the two agree.
constexpr u_int maxRecvSize = 65536;

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool_t lockDevice = 0;
    std::uint32_t lockTimeout = 0;
    // Null before decoding makes XDR allocate the string, which svc_freeargs later releases.
    char *device = nullptr;
};
struct CreateLinkResp {
    std::int32_t error = 0;
    std::int32_t lid = 0;
    u_short abortPort = 0;
    std::uint32_t maxRecvSize = 0;
};
struct DeviceWriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    u_int size = 0;
    char *data = nullptr;
};
struct DeviceWriteResp {
    std::int32_t error = 0;
    std::uint32_t size = 0;
};
// Holds no pointers, so its values stay usable after svc_freeargs.
struct DeviceReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    char termChar = 0;
};
struct DeviceReadResp {
    std::int32_t error = 0;
    std::int32_t reason = 0;
    u_int size = 0;
    // Borrowed from the sender's string, which must outlive the reply call.
    char *data = nullptr;
};
struct DeviceReadStbResp {
    std::int32_t error = 0;
    u_char stb = 0;
};
// Device_Link alone (destroy_link, device_unlock) or Device_Error alone.
struct DeviceLink {
    std::int32_t lid = 0;
};
struct DeviceError {
    std::int32_t error = 0;
};

bool_t xdrCreateLinkParms(XDR *x, CreateLinkParms *p);
bool_t xdrCreateLinkResp(XDR *x, CreateLinkResp *p);
bool_t xdrDeviceWriteParms(XDR *x, DeviceWriteParms *p);
bool_t xdrDeviceWriteResp(XDR *x, DeviceWriteResp *p);
bool_t xdrDeviceReadParms(XDR *x, DeviceReadParms *p);
bool_t xdrDeviceReadResp(XDR *x, DeviceReadResp *p);
bool_t xdrDeviceReadStbResp(XDR *x, DeviceReadStbResp *p);
bool_t xdrDeviceLink(XDR *x, DeviceLink *p);
bool_t xdrDeviceError(XDR *x, DeviceError *p);

// A routine above as libtirpc takes it.
template <typename T>
xdrproc_t xdrProc(bool_t (*routine)(XDR *, T *)) {
    // Goes through void (*)() because a direct cast between unlike function types draws a compiler
    // warning.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

}  // namespace omra::sim::vxi11
