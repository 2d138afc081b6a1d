#pragma once
// A configuration folder from which the real program logs in: a fresh demo
// database of the local server and a settings file (Windows-1251, mode 0600)
// that names it with the demo user.

#include "ShellFixture.h"

#include "rtl/CodePage.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <sys/stat.h>

namespace shelltest {

// Makes root + "server.sqlite" with payOrders payment orders of today and the
// folder root + "cfg/" with its settings file; returns that folder.
inline QString makeLoginFolder(const QString& root, int payOrders) {
    const QString db = root + QStringLiteral("server.sqlite");
    {
        auto server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.payOrders = payOrders;
        qimserver::createDemoData(*server, o);
        server.reset();
        qimserver::StandInServer::release(db);
    }
    const QString cfg = root + QStringLiteral("cfg/");
    QDir().mkpath(cfg);
    const QString ini = cfg + QStringLiteral("Qim2Clnt.ini");
    writeFile(ini, rtl::StringToCp1251(
                       QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n"
                                      "password=demo\r\n")
                           .arg(db)));
    ::chmod(QFile::encodeName(ini).constData(), 0600);
    return cfg;
}

// The configuration "Выписки тест" in cfg: the demo's load of bank
// statements (ED211) from cfg's "in" folder.
inline void writeDemoLoadConfig(const QString& cfg) {
    writeConfig(cfg + QStringLiteral("load.cfg"),
                {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Загрузка платёжных документов")},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Выписки тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("ED211")},
                 {QStringLiteral("Исполняемый модуль"), QStringLiteral(QIM_BIN_DIR "/../demo/mainload.pfe")},
                 {QStringLiteral("Функция"), QStringLiteral("LoadStatements")},
                 {QStringLiteral("Каталог поиска"), QStringLiteral("in/*.xml")},
                 {QStringLiteral("Каталог архива"), QStringLiteral("arch")}});
}

} // namespace shelltest
