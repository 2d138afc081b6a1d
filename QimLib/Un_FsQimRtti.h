#pragma once
// The library's script functions (server session, queries, treasury data files), and the load
// and unload of every script binding of the client libraries in the program's order.

namespace qimlib {

// Adds the library's own names to the engine's global unit / removes them (and frees the
// treasury state of the script functions).
void RegisterScriptFunctions();
void UnregisterScriptFunctions();

// The library's names, then the support library's binding units; unload in reverse order.
// A second load does nothing until the unload. Hosts load the whole client's names through the
// shell's LoadScriptLibraries, which starts with these; this pair serves the library's own tests.
void LoadClientScriptLibraries();
void UnloadClientScriptLibraries();

} // namespace qimlib
