// Compiles an exchange script (.pfs) into a module (.pfe) against the names the program gives its
// scripts (every client library's names and the program's own, loaded through the one list the
// program loads), so that configuration folders can ship modules built with the program.
// --names prints those names, one per line, in registration order.
#include "exchange/shell/QimExchangeApp.h"
#include "rtl/FileWrite.h"
#include "exchange/shell/Un_ScriptLibraries.h"
#include "rtl/ConsoleTool.h"
#include "rtl/Display.h"
#include "rtl/FileTexts.h"
#include "script/fsMessages.h"
#include "script/fsScript.h"
#include "uikit/Screen.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {
const QString kTool = QStringLiteral("qimexch-compile");
const QString kUsage = QStringLiteral("Использование: qimexch-compile ИСХОДНИК.pfs МОДУЛЬ.pfe\n"
                                      "               qimexch-compile --names\n"
                                      "Компилирует скрипт обмена в модуль с именами, которые программа даёт\n"
                                      "своим скриптам; --names печатает эти имена, по одному в строке.\n"
                                      "  -h, --help   эта справка");

// The client's names for the life of the tool, removed before the engine goes.
struct TScriptNames {
    TScriptNames() { qimexch::LoadScriptLibraries(); }
    ~TScriptNames() { qimexch::UnloadScriptLibraries(); }
};
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && rtl::console::IsHelpOption(QString::fromLocal8Bit(argv[1])))
        return rtl::console::Help(kTool, kUsage);
    // nothing is shown: offscreen, unless a platform is asked for (and then only a display that answers);
    // Qt's own options ("-platform", "-display") are not the tool's arguments
    rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Offscreen);
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "-display" && i + 1 < argc) {
            ++i;
            continue;
        }
        args << QString::fromLocal8Bit(argv[i]);
    }
    const bool listNames = args.size() == 1 && args[0] == QLatin1String("--names");
    if (args.size() != 2 && !listNames)
        return rtl::console::Fail(kTool,
                                  (args.size() < 2 ? QStringLiteral("не хватает аргументов\n")
                                                   : QStringLiteral("лишний аргумент: %1\n").arg(args[2])) +
                                      kUsage,
                                  2);
    // Qt's notes about the offscreen platform and a missing runtime folder (cron, su, a container, the
    // build's compile steps) tell the user nothing: the program's handler drops them, as the program does
    qimexch::InstallQtMessageHandler();
    QApplication app(argc, argv);
    uikit::InstallWindowPlacement();
    TScriptNames names;
    if (listNames) {
        for (const QString& name : qimexch::GlobalScriptNames()) std::printf("%s\n", name.toUtf8().constData());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const QString source = args[0];
    const QString module = args[1];
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(module).canonicalFilePath() && QFileInfo::exists(module))
        return rtl::console::Fail(kTool, QStringLiteral("модуль %1 записался бы поверх исходника").arg(module), 2);
    rtl::TReadFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        return rtl::console::Fail(kTool, rtl::CannotOpenFileText(source, rtl::OpenFailureReason(f)), 1);
    fs::TfsScript script(fs::fsGlobalUnit());
    script.MainFileName = source;
    script.Lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!script.Compile(module)) {
        // the unit and place of the error where there is one (a module that cannot be written has none)
        std::fprintf(stderr, "%s\n", fs::CompileErrorReport(script, source).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
