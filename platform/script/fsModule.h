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

QByteArray writeModule(const Program& p, bool unitModule);
QByteArray writeUnitModule(const Program& p, const QString& unitName); // empty when unknown
// Validates every field; false with a message for a damaged or foreign module.
bool readModule(const QByteArray& bytes, ModuleData& out, QString& error);
uint64_t moduleHash(const QByteArray& bytes);

} // namespace fs
