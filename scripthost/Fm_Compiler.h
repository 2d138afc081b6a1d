#pragma once
// The one global interpreter of the client and its compiled-module cache.
//
// Every script of the client runs on fsScript(): document windows, the main
// window's additional scripts, the script modes of the command line and the
// script IDE. A module (.pfe) is read whole into memory by
// fsScriptLoadFromFile; fsScriptReset brings the interpreter back to the
// freshly loaded state of that module from memory, so a run over many packets
// reads the file once. The cache is keyed by the file name and also by the
// file's modification time and size: a module compiled anew under the same
// name is read again at the next load, never run stale.

#include "rtl/Variant.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace fs {
class TfsScript;
}

namespace brisca {

// The interpreter (its parent is the engine's global unit until a document
// window makes its own scope the parent). Created at first use.
fs::TfsScript* fsScript();

// Makes the module of fileName the loaded program of fsScript(). False when
// this call looked for the file and found none. Throws rtl::Exception when the
// file cannot be read or the engine refuses the module ("Сбой анализа кода
// скрипта: <file>.\r\n<engine message>"); the cache is then empty and the
// interpreter cleared. An empty name forgets the cached module.
bool fsScriptLoadFromFile(const QString& fileName);
// Clears fsScript() and loads the cached module again (nothing when the cache
// is empty). Throws the message above when the engine refuses the module.
void fsScriptReset();

// The host's top-level calls into fsScript(): each runs in a zembo::TScriptCallScope, so
// the number and date formats a script sets end with the call, whether it returns or raises.
// Every place of the client that starts a script goes through these.
bool fsScriptExecute();
rtl::Variant fsScriptCallFunction(const QString& name, const rtl::Variant& params);
rtl::Variant fsScriptEvaluate(const QString& expression);

// The process-wide state of the host: the interpreter and the cache.
struct TScriptHostState {
    QString FileName;       // as the last caller passed it
    QByteArray Stream;      // the whole module as read by the last load
    bool FileFound = false; // the stamp below is that of an existing file
    QDateTime FileTime;     // modification time of the file when it was read
    qint64 FileSize = -1;
    int FileReads = 0; // how many times a module file was read (for diagnostics)
};
TScriptHostState& ScriptHostState();
// Empties the cache and clears the interpreter (tests; the interpreter stays).
void ResetScriptHostState();
// Frees the interpreter at program end (before the engine shuts down).
void ScriptHostFinalization();

// What an operator reads of a run-time error of the script engine or its
// library (their words are the platform's English, "Division by zero"): the
// text with that message said in Russian, with the module and the place where
// the script stopped. Any other text (a script's own message, a failed write)
// comes back as it is.
QString ScriptRuntimeErrorText(const QString& text);

// Makes the engine's last exception and call stack the source of the error
// dialog's script-failure detection and of ScriptStack.xml.
void InstallScriptErrorSource();

} // namespace brisca
