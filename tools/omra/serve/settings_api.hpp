// The page's test-settings editor: GET /api/settings?file=NAME reads a
// settings file of the working folder (the defaults when it does not exist
// yet); POST /api/settings/check plans the test the settings describe, as a
// run would, and names the field of each fault; POST /api/settings/save
// checks them the same way and writes the file only when they plan.
//
// Settings travel as {"device", "resolution", "fs", "fin", "samples",
// "data_stream", "data_encoding", "coherency", "fixed_parameter",
// "fft_averaging", "trials", "store_to_file", "line_header", "file_path",
// "comments"}, one member a line of the file.
#pragma once

#include <httplib.h>

#include "bench_api.hpp"

namespace omra::serve {

void addSettingsRoutes(httplib::Server &http, const BenchApi &api);

}  // namespace omra::serve
