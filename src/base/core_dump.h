// Keeping the process's memory out of crash dumps. The programs hold
// passphrases, mappings and the originals of documents; a crash on a
// desktop that keeps dumps (systemd-coredump, apport, Windows Error
// Reporting) would write all of it to disk.
#pragma once

#include "base/result.h"

namespace corvane::base {

// Marks the process as one whose memory is never dumped: not dumpable and
// a core size limit of zero on Linux; on Windows no fault report (which
// would take a dump) for a crash. Called first thing in main. Fails with
// the system's reason when it refuses.
Status keep_out_of_core_dumps();

}  // namespace corvane::base
