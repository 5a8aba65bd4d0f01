#pragma once
// Process resource limits the programs adjust at start.

namespace pelorin {

// Raises the soft limit on open files to the hard limit, so that a busy browser's many
// connections (each one a client socket and a wake event here) do not run into the usual
// soft limit of 1,024. Returns the soft limit in force afterwards; -1 where the system
// has no such limit (Windows) or it cannot be read.
long RaiseOpenFileLimit();

}  // namespace pelorin
