/*
 * Lists files recursively through QDir. ScanFiles appends one folder's matches to the caller's
 * list and then calls itself for each sub-folder; a failure is handed to RaiseLocatedRoutine with
 * the folder being scanned.
 */
#include "SysUtilsEx.h"

#include <QDir>
#include <QFileInfo>

#include "ConfigErrors.h"

namespace dorvex {

QString CheckEndSlashToString(const QString& text) {
    if (text.isEmpty() || text.endsWith(u'/') || text.endsWith(u'\\')) return text;
    return text + u'/';
}

void ScanFiles(const QString& folder, const QString& prefix, QStringList& list, const QString& mask) {
    try {
        const QString base = CheckEndSlashToString(folder);
        QDir dir(base);
        if (!dir.exists() || !QFileInfo(folder).isReadable())
            RaiseError(QStringLiteral("Каталог недоступен: ") + folder);
        const QStringList files =
            dir.entryList(QStringList{mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : files) list.append(prefix + name);
        // Listed without the mask, so a sub-folder whose own name does not match is still scanned.
        const QStringList subs =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        // Path and prefix grow in step: with an empty prefix, a.cfg in folder sub is listed as
        // "sub/a.cfg".
        for (const QString& name : subs) ScanFiles(base + name + u'/', prefix + name + u'/', list, mask);
    } catch (...) {
        RaiseLocatedRoutine("SysUtilsEx", "ScanFiles",
                            QStringLiteral("Сбой сканирования подкаталога: \"%1\"").arg(folder));
    }
}

} // namespace dorvex
