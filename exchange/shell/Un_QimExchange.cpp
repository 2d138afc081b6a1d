/*
 * Runs the script that a configuration names, and reads the developer switches and the program
 * title that go with it. A run goes through fsExecuteByConfigFile, which admits one at a time,
 * into DofsExecuteByConfigFile: the configuration's values are read and checked, the module is
 * loaded into the global interpreter, and the procedure is called with an XML document holding
 * those values. The interpreter is shared with the editor hooks, so a run that gets as far as
 * loading replaces whatever module was there and leaves the interpreter empty.
 */
#include "exchange/shell/Un_QimExchange.h"

#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "registry/Registry.h"
#include "rtl/FileWrite.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "script/fsScript.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/RunErrors.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlDom.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

namespace qimexch {

const QString DeveloperRight = QStringLiteral("QimExchange.Developer");

namespace {
int& runCounter() {
    static int counter = 0;
    return counter;
}

// A name without a drive part is taken from the current folder: in "/work", "cfg/a.cfg" becomes
// "/work/cfg/a.cfg".
QString absoluteConfigName(const QString& fileName) {
    const QString name = rtl::NormalizePath(fileName);
    return rtl::HasDrivePart(name) ? name : rtl::IncludeTrailingPathDelimiter(rtl::GetCurrentDir()) + name;
}
} // namespace

TShellSettings ReadShellSettings() {
    TShellSettings s;
    try {
        registry::TRegistry reg;
        if (reg.OpenKeyReadOnly(QStringLiteral("\\") + zembo::GetDefaultRegPath(false))) {
            // Only the text 1, with blanks around it allowed, turns a switch on; "true" or "01"
            // leaves it off.
            s.DeveloperMode = reg.ReadString(QStringLiteral("DeveloperMode")).trimmed() == QLatin1String("1");
            s.DeveloperLog = reg.ReadString(QStringLiteral("DeveloperLog")).trimmed() == QLatin1String("1");
            s.DeveloperDir = rtl::NormalizePath(reg.ReadString(QStringLiteral("DeveloperDir")).trimmed());
        }
    } catch (...) {
        // an unreadable store leaves every developer switch off
    }
    return s;
}

void SetApplicationTitleByConfigFile(const QString& fileName) {
    const QString path = absoluteConfigName(fileName);
    if (!QFileInfo(path).isFile()) return;
    rtl::TStringList values;
    GlobalGetConfigFromFile(path, values);
    if (values.Count() == 0) return;
    const QString name = values.Values(cfgNameParam);
    // Keeps what follows the last slash: "A/B" gives "B". Without a slash lastIndexOf returns -1,
    // so mid(0) takes the whole name; a name ending in a slash gives nothing and the title stays
    // as it was.
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    if (!last.isEmpty()) QCoreApplication::setApplicationName(last);
}

bool fsExecuteByConfigFileRunning() { return runCounter() > 0; }

void fsExecuteByConfigFile(const QString& fileName) {
    // A script can ask for another configuration while it runs; starting it would clear the
    // interpreter under the running script, so the request is dropped.
    if (runCounter() > 0) return;
    ++runCounter();
    try {
        DofsExecuteByConfigFile(fileName);
        --runCounter();
    } catch (...) {
        // Lowered before the raise, which leaves the routine; otherwise every later run would be
        // refused.
        --runCounter();
        rtl::RaiseMethod(QStringLiteral("Un_QimExchange"), QString(), QStringLiteral("fsExecuteByConfigFile"));
    }
}

void DofsExecuteByConfigFile(const QString& fileName) {
    try {
        const QString path = absoluteConfigName(fileName);
        zembo::QimExchangeLog(QStringLiteral("Запуск конфигурации: ") + path);
        if (!QFileInfo(path).isFile()) throw rtl::Exception(QStringLiteral("Не найден файл конфигурации: ") + path);
        // Comes before the values are read, as they decide which module gets executed; an
        // exception here ends the run with nothing loaded.
        rtl::CheckCodeFileTrusted(path, QStringLiteral("Файл конфигурации"));
        rtl::TStringList values;
        GlobalGetConfigFromFile(path, values);
        if (values.Count() == 0) return;
        const QString cfgKind = values.Values(cfgKindParam);
        if (cfgKind != kind::FsScriptMenu && cfgKind != kind::FsScript)
            throw rtl::Exception(
                QStringLiteral("Значение параметра <Идентификатор конфигурации> - допустимо в 2-х вариантах:\r") +
                kind::FsScriptMenu + QStringLiteral("\r") + kind::FsScript);

        xmldom::Document doc;
        xmldom::Node root = doc.createElement(QStringLiteral("ROOT"));
        doc.appendChild(root);
        root.setAttribute(QStringLiteral("TESTED"),
                          uikit::shiftHeld() ? QStringLiteral("True") : QStringLiteral("False"));
        root.setAttribute(QStringLiteral("INI_FILE"), path);
        root.setAttribute(QStringLiteral("CONFIG"), values.CommaText());

        const QString moduleParam = values.Values(cfgModuleParam).trimmed();
        if (moduleParam.isEmpty()) {
            // Missing parameters are reported to the user and end the run normally, so callers see
            // no exception, unlike for a wrong kind or a missing configuration file.
            zembo::ShowException(QStringLiteral("Не найден параметр <Исполняемый модуль>"));
            return;
        }
        const QString proc = values.Values(cfgProcParam).trimmed();
        if (proc.isEmpty()) {
            zembo::ShowException(QStringLiteral("Не найден параметр <Процедура>"));
            return;
        }
        // A relative module name counts from the configuration's folder, not the current one:
        // "m.pfe" named in "/c/sub/a.cfg" means "/c/sub/m.pfe".
        const QString module = rtl::ExpandFileNameFrom(rtl::ExtractFileDir(path), rtl::NormalizePath(moduleParam));
        if (!QFileInfo(module).isFile()) {
            uikit::dialogs().messageBox(QApplication::activeWindow(), QMessageBox::Critical, QString(),
                                        QStringLiteral("Не найден исполняемый модуль: ") + rtl::VisibleFileName(module), QMessageBox::Ok,
                                        QMessageBox::Ok);
            return;
        }
        // Read before the interpreter is touched: if this raises, the module loaded earlier is
        // still there.
        const QByteArray stream = rtl::ReadCodeFile(module, QStringLiteral("Исполняемый модуль"));

        fs::TfsScript* script = brisca::fsScript();
        // Empties the interpreter on every way out, the early return below included. On a script
        // error it runs only after the error text has been built, while the module is still
        // loaded.
        struct ClearAfter {
            fs::TfsScript* s;
            ~ClearAfter() { s->Clear(); }
        } clearAfter{script};
        script->Clear();
        if (!script->SetILCode(stream)) throw rtl::Exception(QStringLiteral("Сбой загрузки скрипта из потока."));
        try {
            if (!script->FindLocal(proc)) {
                zembo::ShowException(QStringLiteral("В исполняемом модуле: ") + module +
                                     QStringLiteral(" не найдена функция: ") + proc);
                return;
            }
            zembo::QimExchangeLog(QStringLiteral("Запуск скрипта: ") + module);
            // the program log gets the element's attributes; the whole
            // configuration only with the developer log switched on
            if (ReadShellSettings().DeveloperLog)
                zembo::QimExchangeLog(QStringLiteral("Переданная xml: ") + root.xml().trimmed());
            else
                zembo::QimExchangeLog(
                    QStringLiteral("Переданная xml: ROOT TESTED=\"%1\" INI_FILE=\"%2\", значений CONFIG: %3")
                        .arg(root.getAttribute(QStringLiteral("TESTED")), path)
                        .arg(values.Count()));
            fs::MainUnitName = rtl::ChangeFileExt(rtl::ExtractFileName(module), QString());
            brisca::fsScriptCallFunction(proc, rtl::VarArrayOf({xmldom::DocumentToVariant(doc)}));
        } catch (...) {
            // the run's error (the engine's, a host call's, an event handler's) in Russian with its place
            throw rtl::Exception(QStringLiteral("Сбой выполнения скрипта.\r\n") +
                                 brisca::ScriptRunErrorText(rtl::CurrentExceptionText(), module));
        }
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Un_QimExchange"), QStringLiteral("DofsExecuteByConfigFile")); }
}

} // namespace qimexch
