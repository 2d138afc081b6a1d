// fsrun [-L] [-D NAME]... [-o MODULE.pfe] [-c] [-f FUNCTION [ARG]...] FILE.pfs|FILE.pfe
//   Compiles FILE.pfs (units through "uses" are read beside it) or loads FILE.pfe, then runs the
//   main block or FUNCTION with the given text arguments. ShowMessage texts go to standard
//   output, one per line; compile and run errors go to standard error in Russian with the unit,
//   line and position; the exit code is 1 on failure (output that could not be written
//   included), 2 on bad usage; -h and --help print the usage.
//   -o writes the compiled module, -c only compiles. -L loads the script names of the whole client
//   before compiling, through the one list the program itself loads (the shell library
//   QimExchShell, found beside fsrun), so a script sees exactly the names it sees in QimExchange;
//   windows then run offscreen when there is no display, and there, where no person can answer,
//   every window a script asks for is answered at once as the unattended program answers it.
#include "script/fsMessages.h"
#include "script/fsScript.h"
#include "script/fsUI.h"

#include "rtl/CodeTrust.h"
#include "rtl/CodePage.h"
#include "rtl/ConsoleTool.h"
#include "rtl/Exception.h"

#include <QCoreApplication>
#include <QEvent>
#include <memory>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <atomic>
#include <utility>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <new>
#include <unistd.h>

using namespace fs;

namespace {
const QString kTool = QStringLiteral("fsrun");
const QString kUsage =
    QStringLiteral("Использование: fsrun [-L [-W]] [-D ИМЯ]... [-o МОДУЛЬ.pfe] [-c] [-f ФУНКЦИЯ [АРГУМЕНТ]...] "
                   "ФАЙЛ.pfs|ФАЙЛ.pfe\n"
                   "Компилирует скрипт (или загружает скомпилированный модуль) и выполняет его главный блок или\n"
                   "одну функцию.\n"
                   "  -L           сначала загрузить имена скриптов библиотек клиента (как в программе)\n"
                   "  -W           показывать окна скрипта и там, где нет экрана (для проверок окон);\n"
                   "               без него там каждое окно получает ответ автоматического режима\n"
                   "  -D ИМЯ       определить ИМЯ для препроцессора\n"
                   "  -o МОДУЛЬ    записать скомпилированный модуль (никогда не поверх самого ФАЙЛА)\n"
                   "  -c           только компилировать\n"
                   "  -f ФУНКЦИЯ   выполнить ФУНКЦИЮ со следующими текстовыми аргументами\n"
                   "  -h, --help   эта справка");
// A message of the run: the script's own text, a file's name, an exception's; a line break
// inside it (a name read from a file) starts no line of its own on standard error.
void err(const QString& s) { rtl::console::Print(stderr, rtl::console::MessageLines(s)); }
// The usage after what was wrong with the command line.
// The end of the session (SIGTERM, SIGHUP, SIGINT) stops the script at its next statement; the
// handler only records the signal and asks the engine, which stops the run on its own thread.
std::atomic<int> endSignal{0};
void onEndSignal(int signo) {
    endSignal.store(signo);
    fs::RequestEndOfRuns();
}
void catchEndSignals() {
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    // a run started with them ignored (nohup, a background job) keeps them ignored
    for (const int signo : {SIGHUP, SIGINT}) {
        struct sigaction was {};
        if (::sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &sa, nullptr);
    }
}
// The desktop's session manager ends the session (its Die, which Qt gives as a quit): the windows
// a script waits in are not closed by Qt, which would answer them for nobody; the run stops at its
// statement as at a signal.
std::atomic<bool> sessionEnded{false};
class TSessionEnd : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != QCoreApplication::instance() || e->type() != QEvent::Quit) return false;
        sessionEnded.store(true);
        fs::RequestEndOfRuns();
        return true;
    }
};

QString endSignalName(int signo) {
    return signo == SIGHUP ? QStringLiteral("SIGHUP") : signo == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
}

const QString kNoMemory = QStringLiteral("скрипту не хватило памяти, выполнение остановлено");
// Said without allocating: the memory is gone.
void outOfMemory() {
    static const char text[] = "fsrun: скрипту не хватило памяти, выполнение остановлено\n";
    [[maybe_unused]] const ssize_t n = ::write(2, text, sizeof text - 1);
}
// The engine's message of an error, the memory's exhaustion said as the tool says it.
QString runErrorText(const QString& message, const char* errorClass) {
    const bool noMemory = qstrcmp(errorClass, "EOutOfMemory") == 0 && message == rtl::ExceptionText(std::bad_alloc());
    return noMemory ? kNoMemory : message;
}

// The run (or its load and compile) ended by the end of the session: said, exit 1.
int endedBySignal(const QString& mainName) {
    if (!endSignal.load() && sessionEnded.load())
        err(QStringLiteral("fsrun: %1: выполнение прервано: конец сеанса рабочего стола").arg(mainName));
    else
        err(QStringLiteral("fsrun: %1: выполнение прервано сигналом %2").arg(mainName, endSignalName(endSignal.load())));
    rtl::console::Finish(kTool);
    return 1;
}

int usage(const QString& problem) { return rtl::console::Fail(kTool, problem + u'\n' + kUsage, 2); }
bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists()) return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}
// A module of the tool's folder (folder + name, as lib<name>.so), loaded through the trust
// check and kept for the process: its entry point, or nullptr with the reason in why.
void* moduleEntry(const QString& module, const char* entry, QString& why) {
    const QFileInfo named(module);
    QString file = module;
    for (const QString& candidate : {named.absolutePath() + QStringLiteral("/lib") + named.fileName() + QStringLiteral(".so"),
                                     module + QStringLiteral(".so")})
        if (QFileInfo(candidate).isFile()) {
            file = candidate;
            break;
        }
    void* handle = rtl::OpenCodeLibrary(file, RTLD_NOW | RTLD_LOCAL, &why);
    if (!handle) return nullptr;
    void* fn = ::dlsym(handle, entry);
    if (!fn) why = QStringLiteral("в библиотеке \"%1\" нет функции %2").arg(file, QString::fromLatin1(entry));
    return fn;
}
} // namespace

// The client's script names, loaded at run time so that the engine's tool does not link the
// libraries built on the engine; unloaded again before the engine goes.
class ClientLibraries {
public:
    // The program's transports (a "local:" settings file runs the server in this process), its
    // script names, and its answers to what a script asks: windows where a person sits, the
    // automatic answers of an unattended run where there is no screen.
    bool load(bool windowsWithoutScreen) {
        const QString dir = QCoreApplication::applicationDirPath();
        const QString module = dir + QStringLiteral("/QimExchShell");
        QString why;
        auto transports = reinterpret_cast<void (*)()>(moduleEntry(dir + QStringLiteral("/qimserver"),
                                                                    "QimRegisterLocalTransport", why));
        auto load = transports ? reinterpret_cast<void (*)()>(moduleEntry(module, "QimLoadClientScriptLibraries", why))
                               : nullptr;
        if (load) FUnload = reinterpret_cast<void (*)()>(moduleEntry(module, "QimUnloadClientScriptLibraries", why));
        auto answers = FUnload ? reinterpret_cast<void (*)(int)>(moduleEntry(module, "QimInstallScriptToolServices", why))
                               : nullptr;
        if (answers) FRemove = reinterpret_cast<void (*)()>(moduleEntry(module, "QimRemoveScriptToolServices", why));
        if (!FRemove) {
            FUnload = nullptr;
            err(QStringLiteral("fsrun: не удалось загрузить библиотеки клиента: %1").arg(why));
            return false;
        }
        transports();
        load();
        answers(windowsWithoutScreen ? 1 : 0);
        return true;
    }
    // The answers go before the names.
    void unload() {
        if (FRemove) std::exchange(FRemove, nullptr)();
        if (FUnload) std::exchange(FUnload, nullptr)();
    }
    ~ClientLibraries() { unload(); }

private:
    void (*FUnload)() = nullptr;
    void (*FRemove)() = nullptr;
};

// The QApplication of -L, made by the module beside fsrun (before the client libraries load, as
// in the program); nullptr with the reason on standard error when the module cannot be loaded.
QCoreApplication* makeGuiApplication(int& argc, char** argv) {
    // no application object exists yet to tell where fsrun lies: the kernel's link to it does
    QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    dir = dir.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() : QFileInfo(dir).absolutePath();
    using Make = QCoreApplication* (*)(int&, char**);
    QString why;
    auto make = reinterpret_cast<Make>(moduleEntry(dir + QStringLiteral("/fsrun_gui"), "FsrunCreateGuiApplication", why));
    if (!make) {
        err(QStringLiteral("fsrun: не удалось загрузить библиотеки клиента: %1").arg(why));
        return nullptr;
    }
    return make(argc, argv); // the module stays loaded for the process
}

bool hasSwitch(int argc, char** argv, const char* name) {
    for (int k = 1; k < argc; ++k)
        if (QByteArray(argv[k]) == name) return true;
    return false;
}

int main(int argc, char** argv) {
    // the end of the session is heard from the start: a signal during the load of the libraries
    // or the compile ends the tool with its line, as one during the run does
    catchEndSignals();
    const bool client = hasSwitch(argc, argv, "-L");
    std::unique_ptr<QCoreApplication> appHolder(client ? makeGuiApplication(argc, argv)
                                                       : new QCoreApplication(argc, argv));
    if (!appHolder) return 1;
    QCoreApplication& app = *appHolder;
    if (client) app.installEventFilter(new TSessionEnd(&app));
    ClientLibraries libraries;
    if (client && !libraries.load(hasSwitch(argc, argv, "-W"))) return 1;
    PrepareRunErrorTexts();
    QStringList args = app.arguments().mid(1);
    QStringList defines;
    QString out, file, function;
    QStringList fargs;
    bool compileOnly = false;
    for (int k = 0; k < args.size(); ++k) {
        const QString& a = args[k];
        if (rtl::console::IsHelpOption(a)) return rtl::console::Help(kTool, kUsage);
        if (!function.isEmpty() && file.isEmpty() && !a.startsWith(QLatin1Char('-'))) {
            // FILE is the last argument; everything between -f FUNCTION and it are arguments
            if (k == args.size() - 1)
                file = a;
            else
                fargs << a;
            continue;
        }
        if (a == u"-L" || (client && a == u"-W")) continue;
        if (a == u"-D" && k + 1 < args.size())
            defines << args[++k];
        else if (a == u"-o" && k + 1 < args.size())
            out = args[++k];
        else if (a == u"-c")
            compileOnly = true;
        else if (a == u"-f" && k + 1 < args.size())
            function = args[++k];
        else if (a == u"-D" || a == u"-o" || a == u"-f")
            return usage(QStringLiteral("после ключа %1 нужно значение").arg(a));
        else if (a.startsWith(QLatin1Char('-')))
            return usage(QStringLiteral("неизвестный ключ: ") + a);
        else if (file.isEmpty())
            file = a;
        else
            return usage(QStringLiteral("лишний аргумент: ") + a);
    }
    if (file.isEmpty()) return usage(QStringLiteral("не указан файл скрипта или модуля"));
    if (!out.isEmpty() && sameFile(out, file)) {
        err(QStringLiteral("fsrun: модуль %1 записался бы поверх скрипта, из которого он компилируется").arg(out));
        return 2;
    }
    TfsScript script(fsGlobalUnit());
    QString mainName = QFileInfo(file).fileName();
    MainUnitName = QFileInfo(file).completeBaseName();
    QByteArray code;
    try {
        code = rtl::ReadCodeFile(file, QStringLiteral("Исполняемый модуль"));
    } catch (const rtl::Exception& e) {
        err(QStringLiteral("fsrun: ") + e.Message());
        return 1;
    }
    if (file.endsWith(QLatin1String(".pfe"), Qt::CaseInsensitive)) {
        vMainUnitFileName = file;
        if (!script.SetILCode(code)) {
            err(QStringLiteral("%1: %2").arg(file, CompileErrorText(script.ErrorMsg)));
            return 1;
        }
    } else {
        QByteArray bytes = code;
        QStringDecoder dec(QStringDecoder::Utf8);
        QString text = dec(bytes);
        if (dec.hasError()) text = rtl::Cp1251ToString(bytes); // older sources are in Windows-1251
        script.Lines = text.split(QLatin1Char('\n'));
        script.Macros = defines;
        script.MainFileName = file;
        bool ok = out.isEmpty() ? script.Compile() : script.Compile(out);
        if (!ok) {
            err(CompileErrorReport(script, mainName));
            return 1;
        }
    }
    if (endSignal.load()) return endedBySignal(mainName);
    if (compileOnly) return rtl::console::Finish(kTool);
    try {
        if (function.isEmpty()) {
            script.Execute();
        } else {
            if (!script.FindLocal(function)) {
                err(QStringLiteral("%1: функция не найдена: %2").arg(mainName, function));
                return 1;
            }
            VariantList vals;
            for (const QString& a : fargs) vals.push_back(Variant(a));
            script.CallFunction(function, vals.empty() ? Variant() : rtl::VarArrayOf(vals));
        }
    } catch (const std::exception& e) {
        try {
            const auto* scriptError = dynamic_cast<const rtl::Exception*>(&e);
            const char* errorClass = scriptError                                 ? scriptError->ClassName()
                                     : dynamic_cast<const std::bad_alloc*>(&e) ? "EOutOfMemory"
                                                                                 : "Exception";
            const QString unit = script.ErrorUnit.isEmpty() ? mainName : script.ErrorUnit;
            err(RunErrorText(runErrorText(rtl::ExceptionText(e), errorClass), unit, script.ErrorPos));
        } catch (const std::bad_alloc&) { // the script's data still holds the memory: said without any
            outOfMemory();
        }
        return 1;
    }
    if (fs::EndOfRunsRequested()) return endedBySignal(mainName);
    // what was answered without a person (an error window, a refused login) was said on standard
    // error and given to the script, which decided what followed: the exit code is the script's
    libraries.unload();
    const int written = rtl::console::Finish(kTool);
    return FsTerminated ? 1 : written;
}
