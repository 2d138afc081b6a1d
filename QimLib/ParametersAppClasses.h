// The program's command-line arguments: is an argument matching a file-name
// mask present, and what did the mask's wildcards match.
#pragma once

#include <QString>
#include <QStringList>

namespace qimlib {

class TParametersApplication {
public:
    TParametersApplication(); // loads the process's arguments
    void Load();              // arguments 1..n of the process
    int IndexOfMatch(const QString& mask) const;
    bool Exists(const QString& mask) const { return IndexOfMatch(mask) != -1; }
    QString Value(const QString& mask) const; // the wildcard part of the first match
    QString Text(const QString& mask) const;  // the whole first match
    QString GetCommandLine() const;
    void SetCommandLine(const QString& text);

    const QStringList& Items() const { return FItems; }
    void SetItems(const QStringList& items) { FItems = items; }

private:
    QStringList FItems;
};

// The global instance (made on first use).
TParametersApplication& ParametersApplication();

bool ParamApplicationExists(const QString& mask);
QString ParamApplicationValue(const QString& mask);
QString ParamApplicationText(const QString& mask);

// The argument with the characters matched by the mask's literal characters
// and by "?" removed (argument must match the mask).
QString MatchValue(const QString& argument, const QString& mask);

} // namespace qimlib
