#pragma once
// Version texts: numbers separated by "." or "-", brought to five parts.

#include <QString>
#include <QStringList>

namespace zembo {

// Appends the five parts of version to list (missing parts "0", extra parts dropped).
void FillList(QStringList& list, const QString& version);
// The format filled with the five parts ("%s.%s.%s.%s-%s" gives 2.52.0.8-0).
QString ValidateVersionString(const QString& version, const QString& format);
// -1, 0 or 1 as version is older than, equal to or newer than otherVersion
// (numeric comparison part by part after FillList).
int CompareVersionEx(const QString& version, const QString& otherVersion);

} // namespace zembo
