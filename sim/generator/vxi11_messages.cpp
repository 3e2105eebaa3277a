// XDR of the VXI-11 core channel's messages, field by field in the order
// the protocol lays them out.
#include "vxi11_messages.hpp"

namespace omra::sim::vxi11 {

// Translates each message between its struct and the wire. The XDR stream's own mode decides
// whether a routine encodes, decodes or frees, so one field list serves all three and its order is
// the wire layout. The && chain stops at the first field that fails and returns false.
bool_t xdrCreateLinkParms(XDR *x, CreateLinkParms *p) {
    return xdr_int(x, &p->clientId) && xdr_bool(x, &p->lockDevice) && xdr_u_int(x, &p->lockTimeout) &&
           xdr_string(x, &p->device, maxDeviceName);
}

bool_t xdrCreateLinkResp(XDR *x, CreateLinkResp *p) {
    return xdr_int(x, &p->error) && xdr_int(x, &p->lid) && xdr_u_short(x, &p->abortPort) &&
           xdr_u_int(x, &p->maxRecvSize);
}

bool_t xdrDeviceWriteParms(XDR *x, DeviceWriteParms *p) {
    // A message longer than maxRecvSize fails here, so the handler is not given a cut one.
    return xdr_int(x, &p->lid) && xdr_u_int(x, &p->ioTimeout) && xdr_u_int(x, &p->lockTimeout) &&
           xdr_int(x, &p->flags) && xdr_bytes(x, &p->data, &p->size, maxRecvSize);
}

bool_t xdrDeviceWriteResp(XDR *x, DeviceWriteResp *p) { return xdr_int(x, &p->error) && xdr_u_int(x, &p->size); }

bool_t xdrDeviceReadParms(XDR *x, DeviceReadParms *p) {
    // XDR gives even the single termChar a four-byte unit.
    return xdr_int(x, &p->lid) && xdr_u_int(x, &p->requestSize) && xdr_u_int(x, &p->ioTimeout) &&
           xdr_u_int(x, &p->lockTimeout) && xdr_int(x, &p->flags) && xdr_char(x, &p->termChar);
}

bool_t xdrDeviceReadResp(XDR *x, DeviceReadResp *p) {
    // The bound is left open because the length comes from the answer being sent.
    return xdr_int(x, &p->error) && xdr_int(x, &p->reason) && xdr_bytes(x, &p->data, &p->size, ~0u);
}

bool_t xdrDeviceReadStbResp(XDR *x, DeviceReadStbResp *p) { return xdr_int(x, &p->error) && xdr_u_char(x, &p->stb); }

bool_t xdrDeviceLink(XDR *x, DeviceLink *p) { return xdr_int(x, &p->lid); }

bool_t xdrDeviceError(XDR *x, DeviceError *p) { return xdr_int(x, &p->error); }

}  // namespace omra::sim::vxi11
