// Compiled modules (.pfe): a validated container of the preprocessed token streams of a
// program and its units.
#pragma once

#include "fsEngine.h"

#include <QByteArray>

namespace fs {

struct ModuleData {
    bool unitModule = false;
    QStringList macros;
    std::vector<UnitSource> units; // [0] = main unit (or the unit of a unit module)
};

// Where a module writer was: the source position of the token or string being written
// (file: index into Program::files). Kept up to date while writing, so that a writer that runs
// out of memory (std::bad_alloc) leaves the position for the error.
struct ModuleWritePos {
    int file = -1;
    int row = 1, col = 1;
};

QByteArray writeModule(const Program& p, bool unitModule, ModuleWritePos* reached = nullptr);
// empty when unknown
QByteArray writeUnitModule(const Program& p, const QString& unitName, ModuleWritePos* reached = nullptr);
// Validates every field; false with a message for a damaged or foreign module.
bool readModule(const QByteArray& bytes, ModuleData& out, QString& error);
uint64_t moduleHash(const QByteArray& bytes);

} // namespace fs
