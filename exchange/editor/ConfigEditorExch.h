#pragma once
// The configuration editor window as the shell's editor hook: installs the
// factory that makes the window and forwards the shell's hooks to it.
namespace qimexch {

// Installs the editor factory (the program does so at start-up).
void InstallConfigEditor();

} // namespace qimexch
