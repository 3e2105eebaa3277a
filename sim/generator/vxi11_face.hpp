// The simulated generator's VXI-11 face: a core channel server on a
// loopback port, registered with the host's portmapper, feeding the SCPI
// engine what its links write and giving them its answers to read.
#pragma once

#include <memory>
#include <string>

namespace omra::sim {

class GeneratorEngine;

class Vxi11Face {
public:
    // Registers with the portmapper and serves until destroyed (the engine
    // is stopped first). @throws std::runtime_error saying why it cannot
    explicit Vxi11Face(GeneratorEngine &engine);
    ~Vxi11Face();
    Vxi11Face(const Vxi11Face &) = delete;
    Vxi11Face &operator=(const Vxi11Face &) = delete;

    std::string address() const { return "vxi11://127.0.0.1/inst0"; }

    struct Server;

private:
    std::unique_ptr<Server> server_;
};

}  // namespace omra::sim
