#pragma once
// The program keeps its own files beside itself (the program log, the
// script stack). Tests that read them run a copy of the program in a folder
// of their own, so that what they read was written by their own runs alone,
// whatever other runs of the shared binary do meanwhile (tests in parallel,
// a long run that moves its log aside). The copy loads the libraries of the
// build folder as the program does (they are found by an absolute path).
#include <QDir>
#include <QFile>
#include <QString>

namespace shelltest {

// Copies the program into folder (made when missing) once and returns the
// copy's path; its log is ProgramCopyLog(folder).
inline QString ProgramCopy(const QString& folder) {
    QDir().mkpath(folder);
    const QString copy = folder + QStringLiteral("/QimExchange");
    if (!QFile::exists(copy)) QFile::copy(QStringLiteral(QIM_BIN_DIR "/QimExchange"), copy);
    return copy;
}

inline QString ProgramCopyLog(const QString& folder) { return folder + QStringLiteral("/QimExchange.Log"); }

} // namespace shelltest
