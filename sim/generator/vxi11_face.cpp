// The simulated generator's VXI-11 core channel: libtirpc's TCP server on a
// loopback port with the core channel's dispatcher, registered with the
// portmapper (rpcbind) as an instrument's is. One thread serves every link,
// one call at a time, as the raw-socket face serves one client.
#include "vxi11_face.hpp"

#include <stdexcept>

#ifdef OMRA_WITH_VXI11_FACE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_clnt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generator_engine.hpp"
#include "vxi11_messages.hpp"

namespace omra::sim {

namespace {

using Steady = std::chrono::steady_clock;

[[noreturn]] void refuse(const std::string &why) { throw std::runtime_error("simulated generator: VXI-11: " + why); }

// Whether something accepts connections on the loopback port; errno when not.
bool listening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in a = loopbackAddress(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

// The face serving now: libtirpc's dispatcher is a plain function. It is
// given to libtirpc once for the process and never taken back, since
// taking it back (svc_unregister, svc_unreg) also unregisters the program
// from the portmapper, whoever holds that registration.
std::mutex activeMutex;
Vxi11Face::Server *active = nullptr;
bool dispatcherGiven = false;

void dispatch(svc_req *request, SVCXPRT *transport);

// Registers the core channel at the loopback port over TCP (rpcb_set with
// the address itself: libtirpc's pmap_set leaks the address it makes).
bool registerPort(std::uint16_t port) {
    netconfig *tcp = getnetconfigent("tcp");
    if (!tcp) return false;
    sockaddr_in a = loopbackAddress(port);
    netbuf address{sizeof a, sizeof a, &a};
    const bool done = rpcb_set(vxi11::coreProgram, vxi11::coreVersion, tcp, &address);
    freenetconfigent(tcp);
    return done;
}

}  // namespace

struct Vxi11Face::Server {
    GeneratorEngine &engine;
    int listenFd = -1;
    SVCXPRT *listener = nullptr;
    std::uint16_t port = 0;
    std::thread thread;

    // A link's input not yet a whole line, and its answers not yet read.
    struct Pending {
        std::string text;
        Steady::time_point readyAt;
    };
    struct Link {
        std::string input;
        std::deque<Pending> output;
        bool settled = true;
    };
    std::map<std::int32_t, Link> links;
    std::int32_t nextLid = 1;

    explicit Server(GeneratorEngine &e) : engine(e) {}

    template <typename T>
    bool arguments(SVCXPRT *t, bool_t (*routine)(XDR *, T *), T &into) {
        if (svc_getargs(t, vxi11::xdrProc(routine), reinterpret_cast<char *>(&into))) return true;
        svcerr_decode(t);
        return false;
    }
    template <typename T>
    void freeArguments(SVCXPRT *t, bool_t (*routine)(XDR *, T *), T &what) {
        svc_freeargs(t, vxi11::xdrProc(routine), reinterpret_cast<char *>(&what));
    }
    template <typename T>
    void reply(SVCXPRT *t, bool_t (*routine)(XDR *, T *), T &what) {
        svc_sendreply(t, vxi11::xdrProc(routine), reinterpret_cast<char *>(&what));
    }

    void createLink(SVCXPRT *t) {
        vxi11::CreateLinkParms p;
        if (!arguments(t, vxi11::xdrCreateLinkParms, p)) return;
        vxi11::CreateLinkResp r;
        r.maxRecvSize = vxi11::maxRecvSize;
        if (std::string(p.device ? p.device : "") != "inst0") {
            r.error = vxi11::deviceNotAccessible;
        } else {
            r.lid = nextLid++;
            links[r.lid];
        }
        freeArguments(t, vxi11::xdrCreateLinkParms, p);
        reply(t, vxi11::xdrCreateLinkResp, r);
    }

    // Whole lines to the engine; a message ended by END counts as a line.
    void feed(Link &link, bool end) {
        for (;;) {
            const auto newline = link.input.find('\n');
            if (newline == std::string::npos && !(end && !link.input.empty())) return;
            const std::string line = link.input.substr(0, newline);
            link.input.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
            if (const auto answer = engine.command(line, link.settled))
                link.output.push_back({answer->text + "\n", Steady::now() + std::chrono::milliseconds(answer->delayMs)});
        }
    }

    void deviceWrite(SVCXPRT *t) {
        vxi11::DeviceWriteParms p;
        if (!arguments(t, vxi11::xdrDeviceWriteParms, p)) return;
        vxi11::DeviceWriteResp r;
        const auto link = links.find(p.lid);
        if (link == links.end()) {
            r.error = vxi11::invalidLinkIdentifier;
        } else {
            link->second.input.append(p.data, p.size);
            r.size = p.size;
            feed(link->second, (p.flags & vxi11::flagEnd) != 0);
        }
        freeArguments(t, vxi11::xdrDeviceWriteParms, p);
        reply(t, vxi11::xdrDeviceWriteResp, r);
    }

    // The next answer once it is ready; I/O time-out when none is within
    // the client's time-out (the simulated generator's silence, or settling
    // longer than that).
    void deviceRead(SVCXPRT *t) {
        vxi11::DeviceReadParms p;
        if (!arguments(t, vxi11::xdrDeviceReadParms, p)) return;
        freeArguments(t, vxi11::xdrDeviceReadParms, p);
        vxi11::DeviceReadResp r;
        std::string data;
        const auto link = links.find(p.lid);
        const auto deadline = Steady::now() + std::chrono::milliseconds(p.ioTimeout);
        if (link == links.end()) {
            r.error = vxi11::invalidLinkIdentifier;
        } else if (link->second.output.empty() || link->second.output.front().readyAt > deadline) {
            r.error = engine.pause(p.ioTimeout) ? vxi11::ioTimeout : vxi11::abort;
        } else {
            Pending &next = link->second.output.front();
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next.readyAt - Steady::now());
            if (wait.count() > 0 && !engine.pause(unsigned(wait.count()))) {
                r.error = vxi11::abort;
            } else {
                std::size_t n = std::min<std::size_t>(next.text.size(), std::max<std::uint32_t>(p.requestSize, 1));
                if (p.flags & vxi11::flagTermCharSet) {
                    const auto term = next.text.find(p.termChar);
                    if (term != std::string::npos && term < n) {
                        n = term + 1;
                        r.reason |= vxi11::reasonTermChar;
                    }
                }
                data = next.text.substr(0, n);
                next.text.erase(0, n);
                if (next.text.empty()) {
                    r.reason |= vxi11::reasonEnd;
                    link->second.output.pop_front();
                } else if (!(r.reason & vxi11::reasonTermChar)) {
                    r.reason |= vxi11::reasonRequestCount;
                }
            }
        }
        r.size = u_int(data.size());
        r.data = data.data();
        reply(t, vxi11::xdrDeviceReadResp, r);
    }

    // Device_Link in, Device_Error out: destroy_link, and device_unlock
    // (no lock is ever held).
    void linkCall(SVCXPRT *t, bool destroy) {
        vxi11::DeviceLink p;
        if (!arguments(t, vxi11::xdrDeviceLink, p)) return;
        vxi11::DeviceError r;
        const auto link = links.find(p.lid);
        if (link == links.end()) r.error = vxi11::invalidLinkIdentifier;
        else if (destroy) links.erase(link);
        else r.error = vxi11::operationNotSupported;
        reply(t, vxi11::xdrDeviceError, r);
    }

    void call(svc_req *request, SVCXPRT *t) {
        switch (request->rq_proc) {
        case NULLPROC: svc_sendreply(t, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr); return;
        case vxi11::createLink: createLink(t); return;
        case vxi11::deviceWrite: deviceWrite(t); return;
        case vxi11::deviceRead: deviceRead(t); return;
        case vxi11::destroyLink: linkCall(t, true); return;
        case vxi11::deviceUnlock: linkCall(t, false); return;
        case vxi11::deviceReadStb: {
            vxi11::DeviceReadStbResp r;
            r.error = vxi11::operationNotSupported;
            reply(t, vxi11::xdrDeviceReadStbResp, r);
            return;
        }
        case vxi11::deviceClear: {
            // The links' unread input and answers go; the error queue stays
            // (that is *CLS's).
            for (auto &[lid, link] : links) link = Link{};
            vxi11::DeviceError r;
            reply(t, vxi11::xdrDeviceError, r);
            return;
        }
        case vxi11::deviceTrigger:
        case vxi11::deviceRemote:
        case vxi11::deviceLocal:
        case vxi11::deviceLock:
        case vxi11::deviceEnableSrq:
        case vxi11::createIntrChan:
        case vxi11::destroyIntrChan: {
            vxi11::DeviceError r;
            r.error = vxi11::operationNotSupported;
            reply(t, vxi11::xdrDeviceError, r);
            return;
        }
        default: svcerr_noproc(t); return;
        }
    }

    // Serves until the engine stops, then closes its connections.
    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
            for (pollfd &p : fds) p.revents = 0;
            fds.push_back({engine.stopFd(), POLLIN, 0});
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds.back().revents) break;
            svc_getreq_poll(fds.data(), ready);
        }
        // Every connection shut, so that libtirpc reads their ends and lets them go.
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        int closing = 0;
        for (pollfd &p : fds)
            if (p.fd >= 0 && p.fd != listenFd) {
                ::shutdown(p.fd, SHUT_RDWR);
                p.revents = POLLIN;
                ++closing;
            } else {
                p.revents = 0;
            }
        if (closing) svc_getreq_poll(fds.data(), closing);
    }
};

namespace {

void dispatch(svc_req *request, SVCXPRT *transport) {
    // Only the face's own thread calls here, while it is the active one.
    if (active) active->call(request, transport);
    else svcerr_noprog(transport);
}

}  // namespace

Vxi11Face::Vxi11Face(GeneratorEngine &engine) : server_(std::make_unique<Server>(engine)) {
    Server &s = *server_;
    std::lock_guard lock(activeMutex);
    if (active) refuse("another simulated generator in this process answers VXI-11 already");
    if (!listening(111))
        refuse(std::string("no portmapper answers on 127.0.0.1 port 111 (") + std::strerror(errno) +
               "); start rpcbind (Debian: apt-get install rpcbind; rpcbind -w as root)");

    s.listenFd = listenOnLoopback(s.port, "VXI-11: ");
    s.listener = svctcp_create(s.listenFd, 0, 0);
    if (!s.listener) {
        ::close(s.listenFd);
        refuse("libtirpc cannot serve on its socket");
    }
    // Registered with the portmapper below, by hand, to tell a held
    // registration from a stale one.
    if (!dispatcherGiven && !svc_register(s.listener, vxi11::coreProgram, vxi11::coreVersion, dispatch, 0)) {
        svc_destroy(s.listener);
        refuse("libtirpc cannot take the core channel's dispatcher");
    }
    dispatcherGiven = true;
    auto undo = [&] { svc_destroy(s.listener); };
    bool registered = registerPort(s.port);
    if (!registered) {
        sockaddr_in local = loopbackAddress(111);
        const std::uint16_t held = pmap_getport(&local, vxi11::coreProgram, vxi11::coreVersion, IPPROTO_TCP);
        if (held != 0 && listening(held)) {
            undo();
            refuse("the portmapper has the VXI-11 core channel (program 0x0607AF version 1) registered to port " +
                   std::to_string(held) + " already: another VXI-11 server runs on this host, and a host has one");
        }
        // A registration its server left behind when it ended.
        rpcb_unset(vxi11::coreProgram, vxi11::coreVersion, nullptr);
        registered = registerPort(s.port);
    }
    if (!registered) {
        undo();
        refuse("the portmapper refused to register the VXI-11 core channel (program 0x0607AF version 1; "
               "another user's server may hold it)");
    }
    active = &s;
    s.thread = std::thread([&s] { s.run(); });
}

Vxi11Face::~Vxi11Face() {
    Server &s = *server_;
    s.engine.stop();
    s.thread.join();
    rpcb_unset(vxi11::coreProgram, vxi11::coreVersion, nullptr);
    svc_destroy(s.listener);
    std::lock_guard lock(activeMutex);
    active = nullptr;
}

}  // namespace omra::sim

#else

namespace omra::sim {

struct Vxi11Face::Server {};

Vxi11Face::Vxi11Face(GeneratorEngine &) {
#ifdef _WIN32
    throw std::runtime_error("simulated generator: the Windows build has no VXI-11; its raw socket "
                             "(tcp://) answers the same commands");
#else
    throw std::runtime_error("simulated generator: this build has no VXI-11 (it was built without libtirpc "
                             "and liblxi; on Debian install libtirpc-dev liblxi-dev and build again)");
#endif
}

Vxi11Face::~Vxi11Face() = default;

}  // namespace omra::sim

#endif
