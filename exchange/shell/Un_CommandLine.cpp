/*
 * Checks the program's arguments against constant tables of switches and builds the Russian texts
 * for help, exit codes and a missing screen. The scan sets help and Qt's own options aside first,
 * then tries the switches with values, then flags and file names; a leftover that looks like a
 * switch becomes a problem line. Nothing is started or printed here: the caller gets flags and
 * problem texts and acts on them. Apart from the constant tables nothing is kept between calls.
 * The program's own switches match in any letter case, Qt's options only as written.
 */
#include "exchange/shell/Un_CommandLine.h"

#include "rtl/FileWrite.h"

#include <QFileInfo>
#include <QtGlobal>

namespace qimexch {

namespace {

// A text that runs over one line carries its own line break and five spaces, which puts the second
// line under the first when the code has one digit.
struct TExitCodeText {
    ExitCode code;
    const char16_t* text;
};
// The rows are printed in this order.
const TExitCodeText kExitCodes[] = {
    {ExitOk, u"вся заданная работа выполнена"},
    {ExitFailed, u"работа не выполнена: ошибка скрипта, выгрузки или загрузки, пакет не принят,\n"
                 u"     помеченные документы не выгружены"},
    {ExitUsage, u"неизвестный или неполный ключ командной строки"},
    {ExitNotFound, u"не найден файл, каталог, конфигурация или формат из командной строки"},
    {ExitLogin, u"вход не выполнен: сервер отказал или недоступен, в файле настроек нет\n"
                u"     пользователя или пароля"},
    {ExitWriteFailed, u"не удалось записать выходной файл"},
    {ExitBusy, u"уже работает другой экземпляр программы с той же блокировкой"},
    {ExitNoDisplay, u"нет экрана для окон программы (режим с окнами запущен без дисплея)"},
};

// Switches that need a value after "=", with the value's name for messages.
struct TValueSwitch {
    const char* name;
    const char16_t* value;
};
const TValueSwitch kValueSwitches[] = {
    {"/mutex", u"имя"},       {"/dir", u"каталог"},      {"/cfg", u"файл.cfg"},
    {"/FILE", u"модуль.pfe"}, {"/platpor", u"формат"}, {"/mainload", u"формат"},
    {"/ini", u"файл"},
};
// These are compared with the whole argument, so "/C=1" does not count as "/C".
const char* const kFlags[] = {"--debug-changedir", "/C", "/cfg", "/EXECSCRIPT", "/NODLG", "/INIROOT"};
const char* const kFileExtensions[] = {".pfe", ".pfs", ".cfg"};
// Tested by name alone, with or without a value.
const char* const kAutomatic[] = {"/platpor", "/mainload", "/EXECSCRIPT", "/NODLG"};
// Qt's own options: those that take the next argument as their value, and flags.
const char* const kQtValueOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                       "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-display",
                                       "-geometry", "-title", "-name", "-style", "-stylesheet", "-session"};
const char* const kQtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

bool same(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The switch's name: the text before the first "=" (the whole argument without one).
QString nameOf(const QString& argument) {
    // Only the first "=" divides: "/dir=/a=b" has the name "/dir", and the rest stays in the
    // value.
    const int eq = argument.indexOf(u'=');
    return eq < 0 ? argument : argument.left(eq);
}

// The result points into the constant table and is null for a name that takes no value.
const TValueSwitch* valueSwitch(const QString& name) {
    for (const TValueSwitch& s : kValueSwitches)
        if (same(name, s.name)) return &s;
    return nullptr;
}

// Qt's option at this argument: how many arguments it takes (0 when none is Qt's).
int qtOption(const QString& argument) {
    // Qt takes "-platform x" and "--platform x" alike, and "-platform=x" too
    QString a = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
    // With the value attached the option is one argument, otherwise two: "--platform offscreen"
    // gives 2, "-platform=offscreen" gives 1.
    const int eq = a.indexOf(u'=');
    const QString name = eq < 0 ? a : a.left(eq);
    for (const char* o : kQtValueOptions)
        if (name == QLatin1String(o)) return eq < 0 ? 2 : 1;
    // Flags are compared whole, so one with "=" attached is not taken for Qt's.
    for (const char* o : kQtFlags)
        if (a == QLatin1String(o)) return 1;
    if (a.startsWith(QLatin1String("-qmljsdebugger="))) return 1;
    return 0;
}

} // namespace

QString ExitCodeTable() {
    QString text;
    for (const TExitCodeText& c : kExitCodes)
        text += QStringLiteral("  %1  %2\n").arg(int(c.code)).arg(QString::fromUtf16(c.text));
    return text;
}

// One pass collects the facts; the rules that join two switches wait until its end, since switches
// may come in any order. Problems are gathered rather than stopping at the first, so the user sees
// them together.
TCommandLineCheck CheckCommandLine(const QStringList& arguments) {
    TCommandLineCheck check;
    bool execScript = false;
    bool fileGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("/?")) {
            // The scan goes on after a help switch, so the other arguments are still judged.
            check.help = true;
            continue;
        }
        if (const int n = qtOption(a)) {
            if (a.startsWith(QLatin1String("-platform")) || a.startsWith(QLatin1String("--platform"))) {
                // The prefix test above also lets "-platformtheme" and "-platformpluginpath"
                // through; the exact name sorts them out.
                const QString name = a.section(u'=', 0, 0);
                if (name == QLatin1String("-platform") || name == QLatin1String("--platform")) check.platformGiven = true;
            }
            // Steps over a separate value so that it is not judged as a switch: for "-platform
            // offscreen" n is 2, i moves by one here and by one in the loop. If the value is
            // missing at the end of the list, the loop just ends.
            i += n - 1;
            continue;
        }
        const QString name = nameOf(a);
        // Set before the value is checked, so "/platpor" without a format is reported as
        // incomplete and still marks the run as automatic.
        for (const char* s : kAutomatic)
            if (same(name, s)) check.automatic = true;
        if (same(name, "/EXECSCRIPT") && !a.contains(u'=')) execScript = true;
        if (const TValueSwitch* s = valueSwitch(name)) {
            // Blanks alone are no value: "/dir=  " is trimmed to nothing and reported.
            const bool hasValue = a.contains(u'=') && !a.mid(name.size() + 1).trimmed().isEmpty();
            // An empty "/FILE=" does not count as given, so together with /EXECSCRIPT it yields
            // two problems: the incomplete switch and the missing module.
            if (same(name, "/FILE") && hasValue) fileGiven = true;
            if (same(name, "/cfg") && hasValue) check.endsByItself = true;
            // "/cfg" alone is a switch of its own (the editor even with Shift held)
            if (hasValue || (same(name, "/cfg") && a.size() == name.size())) continue;
            // The three texts go in with one arg call, so a "%2" typed by the user is shown as it
            // is and not replaced.
            check.problems << QStringLiteral("Неполный ключ командной строки: %1 (ожидается %2=%3)")
                                  .arg(rtl::VisibleFileName(a), QLatin1String(s->name), QString::fromUtf16(s->value));
            continue;
        }
        bool known = false;
        for (const char* f : kFlags)
            if (same(a, f)) known = true;
        for (const char* e : kFileExtensions)
            if (a.endsWith(QLatin1String(e), Qt::CaseInsensitive) && a.size() > int(qstrlen(e))) {
                // The length test keeps a bare ".pfe" from passing as a file name. Whether the
                // file exists is not looked at here.
                known = true;
                if (qstrcmp(e, ".pfe") == 0) check.endsByItself = true;
            }
        if (known) continue;
        // A path such as "/home" also begins with a slash, so an argument that names something
        // existing is let through. A word without a leading "/" or "-" is passed over silently.
        if ((a.startsWith(u'/') || a.startsWith(u'-')) && !QFileInfo::exists(a))
            // the argument as typed, a line break or a terminal's control in it shown, not obeyed
            check.problems << QStringLiteral("Неизвестный ключ командной строки: ") + rtl::VisibleFileName(a);
    }
    if (check.automatic) check.endsByItself = true;
    // /EXECSCRIPT and /FILE= are valid only as a pair; either one alone is a problem.
    if (execScript && !fileGiven)
        check.problems << QStringLiteral("Ключ /EXECSCRIPT без ключа /FILE=модуль.pfe");
    if (fileGiven && !execScript) check.problems << QStringLiteral("Ключ /FILE= без ключа /EXECSCRIPT");
    return check;
}

// The switches and the exit code 2 are written out in this text, not taken from the tables, so a
// change there has to be repeated here. Only the closing list of codes follows its table.
QString UsageText() {
    return QStringLiteral(
               "Использование: QimExchange [ключи]\n"
               "  /dir=каталог          каталог настроек (в нём файл Qim2Clnt.ini и конфигурации)\n"
               "  /platpor=формат       автоматическая выгрузка платёжных поручений в формате и выход\n"
               "  /mainload=формат      автоматическая загрузка платёжных документов в формате и выход\n"
               "  /EXECSCRIPT /FILE=модуль.pfe [/NODLG]\n"
               "                        после входа выполнить скрипт и выйти; /NODLG - без окон и вопросов\n"
               "  /mutex=имя            имя блокировки от второго экземпляра и заголовок программы\n"
               "  /INIROOT              взять файл Qim2Clnt.ini из каталога программы\n"
               "  /ini=файл             взять этот файл настроек вместо Qim2Clnt.ini\n"
               "  модуль.pfe            выполнить скомпилированный скрипт без входа и выйти\n"
               "  исходник.pfs, /C      только среда разработки скриптов\n"
               "  /cfg=файл.cfg         выполнить конфигурацию дополнительных скриптов\n"
               "  файл.cfg [/cfg]       редактор конфигурации (с Shift и без /cfg - выполнить её)\n"
               "  --debug-changedir     только выбор каталога настроек\n"
               "  --help, /?            эта справка\n"
               "Без ключей: вход по файлу настроек и главное окно. Автоматические режимы (/platpor, /mainload,\n"
               "/EXECSCRIPT ... /NODLG) берут пользователя и пароль из строк user= и password= файла\n"
               "Qim2Clnt.ini (права доступа 600) и ничего не спрашивают; экран им не нужен: где его нет\n"
               "(планировщик, вход по ssh), они работают без него сами. Неизвестный или неполный ключ\n"
               "в автоматическом режиме или без экрана завершает программу с кодом 2.\n"
               "Коды завершения:\n") +
           ExitCodeTable();
}

// The problem text is set in mid-sentence, between a colon and a comma, so it should be a phrase
// without a final full stop. Empty selects the general wording; both end with the same hint about
// the modes that need no screen.
QString NoDisplayText(const QString& problem) {
    const QString headless =
        QStringLiteral("без экрана работают автоматические режимы (/platpor, /mainload, /EXECSCRIPT ... /NODLG).");
    if (!problem.isEmpty())
        return QStringLiteral("Нет экрана: %1, окна программы открыть негде. "
                              "Проверьте, что этот дисплей работает и доступен пользователю, или запустите программу "
                              "в графическом сеансе; ")
                   .arg(problem) +
               headless;
    return QStringLiteral("Нет экрана: окна программы открыть негде (дисплей не задан или недоступен). "
                          "Запустите программу в графическом сеансе или задайте DISPLAY; ") +
           headless;
}

// Exact comparison with the names of Qt's two platforms that draw on no display; a name with
// parameters after it, like "offscreen:x", gives false.
bool IsHeadlessPlatform(const QString& platform) {
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace qimexch
