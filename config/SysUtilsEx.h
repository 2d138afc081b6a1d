#pragma once
// File routines of the configuration tools.
#include <QString>
#include <QStringList>

namespace dorvex {

// The text with a trailing path delimiter when it is not empty and has none.
QString CheckEndSlashToString(const QString& text);

// Appends prefix + name of every file of the folder matching the mask (in
// name order), then descends into every sub-folder with folder and prefix
// extended by its name and a delimiter. Symbolic links to folders are not
// followed.
void ScanFiles(const QString& folder, const QString& prefix, QStringList& list, const QString& mask);

} // namespace dorvex
