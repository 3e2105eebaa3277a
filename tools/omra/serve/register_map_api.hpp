// GET /api/register-map[?file=NAME]: the register map the page names the
// converter's registers by. A file of the working folder when named, else
// the folder's register-map.json when there is one, else on a simulated
// bench the map shipped for the simulated converter; none otherwise (the
// page shows addresses alone).
#pragma once

#include <httplib.h>

#include "bench_api.hpp"

namespace omra::serve {

void addRegisterMapRoutes(httplib::Server &http, const BenchApi &api);

}  // namespace omra::serve
