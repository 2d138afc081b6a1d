#pragma once
#include "script/fsScript.h"

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& s, std::ostream* os) { *os << '[' << s.join(QStringLiteral(", ")).toStdString() << ']'; }

// Registers `procedure Log(S: Variant)` on `s`; each call appends its argument as text to `log`.
inline void addLog(fs::TfsScript& s, QStringList& log, const QString& category = QString()) {
  s.AddMethod(QStringLiteral("procedure Log(S: Variant)"), [&log](const rtl::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams& p) {
    log << rtl::VarToStr(p[0]);
    return rtl::Variant();
  }, category);
}
