// Host mode of corvane-host: the process set-up that a browser-started host
// needs (standard descriptors, SIGPIPE, the engine's two folders, freed
// memory kept between requests) and the request loop on the standard input
// and output.
#pragma once

namespace corvane::host {

// Prepares the process, serves requests on descriptors 0 and 1 until the
// input ends, and returns the exit code: 0 on a clean end, 1 on a broken
// stream. Writes nothing but frames to standard output.
int run_host_mode();

}  // namespace corvane::host
