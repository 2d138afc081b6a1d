#pragma once
// Code is run only from files that no user but the one running it and root
// can change. Every file the product takes code or its settings from (a
// configuration, a module, a unit a script uses, an include file, a form or
// a stylesheet a script loads) is asked about here before it is used: the
// file, and every folder on its way up to the root, must belong to this user
// or to root and be writable by no one else. A folder with the sticky bit
// (/tmp) counts as safe, since only the owner of a name there may replace
// it, and the name itself is looked at too. Both the way the file is named
// and the way its links lead are looked at.
//
// A refusal names the file or folder at fault, its owner, and the command
// that mends it; it is raised as rtl::Exception.
#include <QByteArray>
#include <QString>

namespace rtl {

// Empty when the file may be run, otherwise the refusal's text. A file that
// does not exist is left to whoever reads it (it says the file is missing).
// what names the file in the text ("Исполняемый модуль", "Файл конфигурации").
QString CodeFileDistrust(const QString& fileName, const QString& what);

// Raises the refusal (see above) when the file may not be run.
void CheckCodeFileTrusted(const QString& fileName, const QString& what);

// Reads a file of code whole after the check: the file read is the one
// checked (its descriptor is looked at, not its name again). Raises the
// refusal, or EFOpenError / EInOutError naming the file.
QByteArray ReadCodeFile(const QString& fileName, const QString& what);

// The file the system's loader would take for a library named without a
// folder ("libx.so.1"): the first folder of the loader's search path that
// holds it (the folders the environment and the program's run path add, then
// the system's), else the system's library cache; empty when none has it.
QString FindLibraryFile(const QString& name);

// Loads a library into the process. Loading runs the library's code, so the
// file is asked about first, as every file of code is: a name with a folder is
// loaded from exactly there, a bare name from the file FindLibraryFile finds,
// and the file loaded is the one checked. The handle, or nullptr with the
// reason in *error: the refusal naming the file, or the loader's own message.
void* OpenCodeLibrary(const QString& fileName, int flags, QString* error);

} // namespace rtl
