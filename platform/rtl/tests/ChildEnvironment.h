// The environment of a program a test starts: offscreen, with the registry
// store, the configuration, data and state folders (the single-instance
// locks) of the test's own folder, so that nothing else on the machine is
// shared with it.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace testenv {

inline QProcessEnvironment OwnFolders(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QIM_REGISTRY_FILE"), root + QStringLiteral("registry.xml"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("data"));
    return env;
}

} // namespace testenv
