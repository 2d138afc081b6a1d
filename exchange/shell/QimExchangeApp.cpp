#include "exchange/shell/QimExchangeApp.h"

#include "Hulvi/Form_Kbk.h"
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "QimLib/ParametersAppClasses.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_ChangeDir.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/shell/Un_QimExchange.h"
#include "exchange/shell/Un_ScriptLibraries.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include "script/fsScript.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/ExceptionHook.h"
#include "uikit/SingleInstance.h"
#include "xmldom/XmlDom.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <iostream>
#include <memory>

namespace qimexch {

namespace {

void err(const QString& text) { std::cerr << text.toLocal8Bit().constData() << std::endl; }

// Questions of an automatic run are answered without a person: messages go
// to standard error, error dialogs count as a failure of the run, and only
// the login window (which logs in by itself from the settings file) runs,
// with a time limit.
class AutomaticDialogs : public uikit::DialogHandler {
public:
    int execDialog(QDialog& dialog) override {
        if (auto* error = qobject_cast<zembo::TFmException*>(&dialog)) {
            ReportAutomaticError(error->MessageText() + (error->AlterMessageText().isEmpty()
                                                             ? QString()
                                                             : QStringLiteral("\n") + error->AlterMessageText()));
            return QDialog::Accepted;
        }
        if (qobject_cast<qimlib::TFmQimLogin*>(&dialog)) {
            QTimer::singleShot(60000, &dialog, [&dialog] {
                ReportAutomaticError(QStringLiteral("Вход не выполнен: в файле настроек нет пользователя или пароля"));
                dialog.reject();
            });
            return dialog.exec();
        }
        err(QStringLiteral("Окно не открыто (автоматический режим): ") + dialog.windowTitle());
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override {
        QString line = text;
        line.replace(u'\r', u'\n');
        if (icon == QMessageBox::Critical)
            ReportAutomaticError((title.isEmpty() ? QString() : title + QStringLiteral(": ")) + line);
        else
            err((title.isEmpty() ? QString() : title + QStringLiteral(": ")) + line);
        if (defaultButton != QMessageBox::NoButton) return defaultButton;
        for (auto b : {QMessageBox::Ok, QMessageBox::No, QMessageBox::Cancel})
            if (buttons.testFlag(b)) return b;
        return QMessageBox::NoButton;
    }
    QString saveFileName(QWidget*, const uikit::SaveFileRequest&) override { return QString(); }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool chooseFolder(QWidget*, const QString&, QString&) override { return false; }
    bool inputQuery(QWidget*, const QString&, const QString&, QString&) override { return false; }
};

struct TProgramServices {
    std::unique_ptr<zembo::TApplicationException> exceptionHandler;
    std::unique_ptr<AutomaticDialogs> automaticDialogs;
};
TProgramServices& services() {
    static TProgramServices s;
    return s;
}

bool has(const QString& mask) { return qimlib::ParamApplicationExists(mask); }
QString value(const QString& mask) { return qimlib::ParamApplicationValue(mask); }

// The file tests of the modes ("*.pfe", "*.pfs", "*.cfg") look at the
// arguments without the value of "/FILE=": the script run after start is a
// module too, and must not turn the start into the script mode.
qimlib::TParametersApplication modeArguments() {
    qimlib::TParametersApplication p;
    QStringList items;
    for (const QString& a : qimlib::ParametersApplication().Items())
        if (!a.startsWith(QLatin1String("/FILE="), Qt::CaseInsensitive)) items << a;
    p.SetItems(items);
    return p;
}
bool hasFile(const QString& mask) { return modeArguments().Exists(mask); }
QString fileValue(const QString& mask) { return modeArguments().Value(mask); }

// Takes a lock under a name; true when another instance holds it. The lock
// taken before stays held too. An unattended run that ends here says why.
bool lockHeld(const QString& name) {
    if (!zembo::CheckAppMutex(name)) return false;
    if (AutomaticRun()) ReportAnotherInstance(name);
    return true;
}

QString withExtension(const QString& base, const char* ext) {
    return rtl::NormalizePath(base) + QString::fromLatin1(ext);
}

int reportFailure(std::exception_ptr error) {
    SetAutomaticExitCode(1);
    zembo::ShowException(error);
    return 1;
}

int scriptMode() {
    const QString file = withExtension(fileValue(QStringLiteral("*.pfe")), ".pfe");
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл: ") + file);
        return 1;
    }
    const QString title = rtl::ChangeFileExt(rtl::ExtractFileName(file), QString());
    QCoreApplication::setApplicationName(title);
    if (lockHeld(title)) return 0;
    const QString folder = rtl::ExtractFileDir(file);
    zembo::DirConfig = folder.isEmpty() ? rtl::GetCurrentDir() : folder;
    try {
        brisca::fsScriptLoadFromFile(file);
        zembo::QimExchangeLog(QStringLiteral("Запуск скрипта: ") + file);
        brisca::fsScriptExecute();
        zembo::QimExchangeLog(QStringLiteral("Скрипт %1 выполнен.").arg(file));
    } catch (...) {
        uikit::dialogs().messageBox(nullptr, QMessageBox::Critical, QCoreApplication::applicationName(),
                                    rtl::CurrentExceptionText(), QMessageBox::Ok, QMessageBox::Ok);
        return 1;
    }
    return 0;
}

int ideMode() {
    zembo::DirConfig.clear();
    if (hasFile(QStringLiteral("*.pfs"))) {
        const QString file = withExtension(fileValue(QStringLiteral("*.pfs")), ".pfs");
        if (!QFileInfo(file).isFile()) {
            err(QStringLiteral("Не найден файл: ") + file);
            return 1;
        }
        zembo::DirConfig = rtl::ExtractFileDir(file);
    }
    if (zembo::DirConfig.isEmpty()) zembo::DirConfig = rtl::GetCurrentDir();
    QCoreApplication::setApplicationName(QStringLiteral("QimCompiler"));
    if (lockHeld(QStringLiteral("QimCompiler"))) return 0;
    try {
        QWidget* ide = CreateWindowByClass(QStringLiteral("TFmCompiler"), nullptr);
        ide->setAttribute(Qt::WA_DeleteOnClose);
        ShowForm(ide);
    } catch (...) { return reportFailure(std::current_exception()); }
    return QApplication::exec();
}

int configRunMode() {
    const QString file = rtl::NormalizePath(value(QStringLiteral("/cfg=*")));
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл конфигурации: ") + file);
        return 1;
    }
    try {
        SetApplicationTitleByConfigFile(file);
        fsExecuteByConfigFile(file);
    } catch (...) { return reportFailure(std::current_exception()); }
    return AutomaticExitCode();
}

int configFileMode() {
    const QString file = withExtension(fileValue(QStringLiteral("*.cfg")), ".cfg");
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл конфигурации: ") + file);
        return 1;
    }
    try {
        if (has(QStringLiteral("/cfg")) || !uikit::shiftHeld()) {
            QCoreApplication::setApplicationName(QStringLiteral("QimConfig"));
            if (lockHeld(QStringLiteral("QimConfig"))) return 0;
            CreateConfigEditor();
            IConfigEditorExch* editor = ConfigEditorExch();
            editor->SetFullMode(true);
            editor->SetRunScriptByConfig(true);
            editor->LoadFileAndOpen(file, true);
            return 0;
        }
        SetApplicationTitleByConfigFile(file);
        if (lockHeld(QCoreApplication::applicationName())) return 0;
        fsExecuteByConfigFile(file);
    } catch (...) { return reportFailure(std::current_exception()); }
    return AutomaticExitCode();
}

int developerFolderMode() {
    QString chosen;
    bool force = false;
    const QString start = ReadShellSettings().DeveloperDir;
    if (TChangeDirDialog dialog = ChangeDirDialog())
        dialog(start, false, chosen, force);
    else {
        chosen = start;
        uikit::dialogs().chooseFolder(nullptr, QStringLiteral("Каталог настроек"), chosen);
    }
    return 0;
}

int normalMode(const QString& lockName) {
    if (QCoreApplication::applicationName() != lockName && lockHeld(QCoreApplication::applicationName())) return 0;
    if (!zembo::CheckDirConfig(false)) {
        err(QStringLiteral("Не выбран каталог настроек"));
        return 1;
    }
    if (!qimlib::QimLogin(QString())) return AutomaticRun() ? 1 : AutomaticExitCode();
    TDebugInfoForm::SetDeveloperAllowed(DeveloperModeAllowed());
    std::unique_ptr<TFmQimExchange> window;
    try {
        window = std::make_unique<TFmQimExchange>();
        qimlib::QimMainForm = window.get();
        window->show();
    } catch (...) { return reportFailure(std::current_exception()); }
    const int code = QApplication::exec();
    return code != 0 ? code : AutomaticExitCode();
}

} // namespace

void SetCommandLine(const QStringList& arguments) {
    rtl::TStringList& cmd = zembo::CmdLine();
    cmd.Clear();
    for (const QString& a : arguments) cmd.Add(a);
    qimlib::ParametersApplication().SetItems(arguments.mid(1));
}

QStringList UnknownSwitches(const QStringList& arguments) {
    static const QRegularExpression known(
        QStringLiteral(
            "^(/mutex=.*|--debug-changedir|/dir=.*|.*\\.pfe|.*\\.pfs|/C|/cfg=.*|.*\\.cfg|/cfg|/EXECSCRIPT|/FILE=.*|"
            "/NODLG|/platpor=.*|/mainload=.*|/INIROOT)$"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList unknown;
    for (const QString& a : arguments.mid(1))
        if ((a.startsWith(u'/') || a.startsWith(u'-')) && !known.match(a).hasMatch() && !QFileInfo::exists(a))
            unknown << a;
    return unknown;
}

bool DeveloperModeAllowed() {
    if (ReadShellSettings().DeveloperMode) return true;
    try {
        const QString reply = qimlib::RunQuery(
            QStringLiteral(
                "select rr.userrole_id from userroles ur join roleright rr on rr.userrole_id = ur.userrole_id "
                "where ur.sysuser_id = ? and rr.sysright_name = ?"),
            rtl::VarArrayOf({rtl::Variant(static_cast<long long>(qimlib::User_Id)), rtl::Variant(DeveloperRight)}));
        xmldom::Document doc;
        if (!doc.loadXML(reply)) return false;
        for (xmldom::Node c = doc.documentElement().firstChild(); c; c = c.nextSibling())
            if (c.nodeType() == xmldom::NODE_ELEMENT) return true;
        return false;
    } catch (...) { return false; }
}

void RegisterShellWindowClasses() {
    if (!WindowClassRegistered(QStringLiteral("TFmCompiler")))
        RegisterWindowClass(QStringLiteral("TFmCompiler"),
                            [](QWidget*) -> QWidget* { return new brisca::TFmCompiler; });
    if (!WindowClassRegistered(QStringLiteral("TFormKbk")))
        RegisterWindowClass(QStringLiteral("TFormKbk"),
                            [](QWidget* owner) -> QWidget* { return new hulvi::TFormKbk(owner); });
}

void InstallProgramServices() {
    TProgramServices& s = services();
    qimlib::InstallSessionWindows();
    brisca::InstallScriptErrorSource();
    if (!s.exceptionHandler) s.exceptionHandler = std::make_unique<zembo::TApplicationException>(nullptr);
    LoadScriptLibraries(); // every library's script names, the program's own last
    qimlib::vLogWholeJobs = ReadShellSettings().DeveloperLog;
    InstallChangeDirDialog();
}

void RemoveProgramServices() {
    TProgramServices& s = services();
    uikit::setDialogHandler(nullptr);
    s.automaticDialogs.reset();
    UnloadScriptLibraries();
    s.exceptionHandler.reset();
    zembo::SetScriptErrorSource(nullptr);
    TDebugInfoForm::FreeDebugInfo();
    TChangeDirForm::FreeInstance();
    SetChangeDirDialog({});
}

int RunApplication() {
    SetAutomaticExitCode(0);
    // "/NODLG" keeps every mode from asking (it is how "/EXECSCRIPT" runs unattended)
    const bool automatic =
        has(QStringLiteral("/platpor=*")) || has(QStringLiteral("/mainload=*")) || has(QStringLiteral("/NODLG"));
    SetAutomaticRun(automatic);
    if (automatic) {
        services().automaticDialogs = std::make_unique<AutomaticDialogs>();
        uikit::setDialogHandler(services().automaticDialogs.get());
    }
    for (const QString& s : UnknownSwitches(zembo::CmdLine().ToQStringList()))
        err(QStringLiteral("Неизвестный ключ командной строки: ") + s);

    zembo::LogFileEnabled = true;
    // the log is deleted from 50,000,128 bytes on (whole blocks of 128 bytes)
    const QString log = zembo::ProgramLogFileName();
    if (zembo::ProgramLogOverLimit(zembo::GetFileSize(log))) QFile::remove(log);

    const QString lockName = has(QStringLiteral("/mutex=*")) ? value(QStringLiteral("/mutex=*")) : QString();
    if (!lockName.isEmpty()) {
        if (lockHeld(lockName)) return 0;
        QCoreApplication::setApplicationName(lockName);
    }
    if (has(QStringLiteral("--debug-changedir"))) return developerFolderMode();
    if (has(QStringLiteral("/dir=*"))) zembo::DirConfig = rtl::NormalizePath(value(QStringLiteral("/dir=*")));

    if (hasFile(QStringLiteral("*.pfe"))) return scriptMode();
    if (hasFile(QStringLiteral("*.pfs")) || has(QStringLiteral("/C"))) return ideMode();
    if (has(QStringLiteral("/cfg=*"))) return configRunMode();
    if (hasFile(QStringLiteral("*.cfg"))) return configFileMode();
    return normalMode(lockName);
}

int ProgramEntry(int argc, char** argv) {
    uikit::TApplication app(argc, argv);
    QApplication::setApplicationName(zembo::ProgramName());
    rtl::TFormatSettings& fs = rtl::FormatSettings();
    fs.DecimalSeparator = u'.';
    fs.DateSeparator = u'.';
    fs.TimeSeparator = u':';
    fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
    fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    SetCommandLine(QCoreApplication::arguments());
    InstallProgramServices();
    RegisterShellWindowClasses();
    int code = 0;
    try {
        zembo::CheckMidas();
        code = RunApplication();
    } catch (...) { code = reportFailure(std::current_exception()); }
    RemoveProgramServices();
    brisca::ScriptHostFinalization();
    qimlib::KandriFinalization();
    return code;
}

} // namespace qimexch
