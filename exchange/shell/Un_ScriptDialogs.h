#pragma once
// The dialogs a script opens (ShowMessage, MessageDlg, InputQuery), as the
// program's mode decides them: real windows where a person sits at the
// screen, the default answer, said on standard error and in the program log,
// where nobody does.

namespace fs {
class TfsUI;
}

namespace qimexch {

// The script dialogs of a run: windowed unless unattended.
fs::TfsUI* ScriptDialogsFor(bool unattended);
// Sets the script dialogs of the program's mode for every script it runs
// (menus, the IDE, the configuration editor, document windows, after start).
void InstallScriptDialogs(bool unattended);

} // namespace qimexch
