#pragma once
// File helpers of the script library's streams and lists: the texts of a file
// that could not be opened or made, and the comparison of two files' bytes.

#include <QFileDevice>
#include <QString>

struct stat;

namespace rtl {

// Whether two files hold the same bytes; False when either cannot be read.
bool SameFileContent(const QString& fileName1, const QString& fileName2);

// The texts of a file that could not be opened or made, as file streams and
// lists raise them, in the operator's language: the file's name and the
// reason ("Не удалось открыть файл "…": Нет такого файла или каталога.").
QString CannotOpenFileText(const QString& fileName, const QString& reason);
QString CannotCreateFileText(const QString& fileName, const QString& reason);
// The reason of an open of f that has just failed: the system's, in Russian
// (OsErrorText of errno), or f's own text when the system gave none. Call it
// right after the failure, before errno changes.
QString OpenFailureReason(const QFileDevice& f);

// What stands at a name, from its lstat, when it is not a regular file of one
// name: a link, a folder, a FIFO, a socket, a device, or a file with other
// names, each with its owner ("именованный канал (FIFO) пользователя ivanov");
// empty for a regular file of one name.
QString NotARegularFileText(const struct stat& st);

} // namespace rtl
