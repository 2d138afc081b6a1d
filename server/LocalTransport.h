// The "local:" transport of the server interface: "local:<sqlite file>"
// (or "local:sqlite:<file>") runs this server in the calling process.
// Loading this library registers it with the server interface; a program
// that must not depend on that (linkers may drop a library nothing calls)
// calls RegisterLocalTransport() once at start-up. The client libraries
// never link the server: only programs and tests that want it in process.
#pragma once

namespace qimserver {

// Registers the "local" scheme with kandri::RegisterTransport (idempotent).
void RegisterLocalTransport();

} // namespace qimserver
