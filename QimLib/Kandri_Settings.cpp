// Connection settings: finding and loading Qim2Clnt.ini, the connections file.
#include "Kandri.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Home.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sys/stat.h>

namespace qimlib {

namespace {

// Finds the client's settings file, keeps its lines in the shared ClientIniParams() list, and lets
// the user replace them from a connections file. This flag limits that offer to one per run until
// ResetClientIniParamsEx() clears it, so loading the settings again does not ask again.
bool gChoiceOffered = false;
const QString kSettingsName = QStringLiteral("Qim2Clnt.ini");

// Settings and connection files: UTF-8 or Windows-1251 as the bytes show
// (rtl::DecodeTextFile); encoding, when given, receives the form found.
QStringList readLines(const QString& fileName, rtl::TextFileEncoding* encoding = nullptr) {
    // Line ends become "\n" and the empty piece after the last one is dropped: "a\r\nb\r\n" gives
    // "a" and "b", and an empty file gives an empty list. An unreadable file throws, so callers
    // that accept a missing one test for it first.
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileName, f.errorString()));
    QString text = rtl::DecodeTextFile(f.readAll(), encoding);
    // The pairs must go before the single "\r"; the other way round, each "\r\n" would turn into
    // two line ends and add a blank line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The encoding an existing file is written in (Windows-1251 for a new one).
rtl::TextFileEncoding encodingOf(const QString& fileName) {
    // This value stays when the file cannot be opened, so a missing file raises no error here.
    rtl::TextFileEncoding enc = rtl::TextFileEncoding::Cp1251;
    rtl::TReadFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) rtl::DecodeTextFile(f.readAll(), &enc);
    return enc;
}

void writeLines(const QString& fileName, const QStringList& lines, rtl::TextFileEncoding encoding) {
    QString text;
    // The last line gets its "\r\n" too; readLines drops the empty piece this leaves, so reading
    // and writing in turn does not add lines.
    for (const QString& l : lines) text += l + QStringLiteral("\r\n");
    const QByteArray bytes = rtl::EncodeTextFile(text, encoding);
    rtl::WriteFileAtomic(fileName, bytes);
}

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// "C:\\a\\\\b" or "/a//b" -> one separator "/", exactly one at the end.
QString normalFolder(QString folder) {
    // Backslashes are turned first so that the loop below also collapses doubled ones. An empty
    // folder would come out as "/", the root, which is why callers test optional folders for
    // emptiness before calling.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (folder.contains(QLatin1String("//"))) folder.replace(QLatin1String("//"), QLatin1String("/"));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

// Expects a trimmed line; blank lines count as comments, so callers skip both with one test.
bool isComment(const QString& trimmed) { return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')); }

bool isSection(const QString& t) { return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')); }

} // namespace

TSettingsEnvironment& SettingsEnvironment() {
    // Built on the first call and returned by reference, so a hook replaced by a caller stays
    // replaced for all later calls. Code that uses the hooks tests each for being set before
    // calling it.
    static TSettingsEnvironment env = [] {
        TSettingsEnvironment e;
        e.CommandLine = [] {
            const QStringList lines = zembo::CmdLine().ToQStringList();
            if (!lines.isEmpty()) return lines;
            return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        };
        e.ExeFolder = [] {
            return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        };
        e.GetDirConfig = [] { return zembo::DirConfig; };
        // The switch sets the folder for this run only; the user's stored
        // folder is left as it is (as the configuration folder check does).
        e.SetDirConfig = [](const QString& folder) { zembo::DirConfig = folder; };
        // An empty base is passed on as it is: adding the subfolder would give "/QimExchange",
        // while an empty result makes CheckClientIniParamsEx skip this candidate.
        e.UserConfigFolder = [] {
            const QString base = rtl::FindUserBaseFolder("XDG_CONFIG_HOME", "/.config");
            return base.isEmpty() ? base : base + QStringLiteral("/QimExchange");
        };
        return e;
    }();
    return env;
}

// The first line with a matching name wins, and only its first "=" splits it: "Password=a=b" gives
// "a=b" for "password". Spaces around the name or value are kept, so "password =x" does not match.
// A missing name and an empty value both look empty to the caller.
QString ClientIniValue(const QString& name) {
    for (const QString& line : ClientIniParams()) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
    }
    return QString();
}

TClientIniPassword ClientIniPassword() {
    TClientIniPassword r;
    const QString pw = ClientIniValue(QStringLiteral("password"));
    if (pw.isEmpty()) return r;
    struct stat st {};
    const bool found = !Qim2ClntIni.isEmpty() && ::stat(QFile::encodeName(Qim2ClntIni).constData(), &st) == 0;
    // The mask 077 is octal and covers all rights of group and others: mode 0600 passes, while
    // 0640 leaves 040 and is refused.
    if (found && st.st_uid == ::getuid() && (st.st_mode & 077) == 0) {
        r.password = pw;
        r.warning = QStringLiteral("Пароль для входа взят из файла настроек \"%1\".").arg(Qim2ClntIni);
    } else if (found && st.st_uid != ::getuid()) {
        // whoever owns the file may change it: it is not this user's own
        r.warning = QStringLiteral("Пароль в файле настроек \"%1\" не используется: владелец файла - другой "
                                   "пользователь (%2), а не тот, кто запустил программу.")
                        .arg(Qim2ClntIni, rtl::UserName(st.st_uid));
    } else {
        r.warning =
            QStringLiteral("Пароль в файле настроек \"%1\" не используется: файл доступен другим пользователям.")
                .arg(Qim2ClntIni);
    }
    // A failure to write the log must not stop the login, so it is swallowed; the caller still
    // gets the warning in the result.
    try {
        zembo::QimExchangeLog(r.warning, 0);
    } catch (...) {}
    return r;
}

void LoadClientIniParams(const QString& fileName) {
    if (!QFileInfo(fileName).isFile()) throw rtl::Exception(QStringLiteral("Не найден файл конфигурации: ") + fileName);
    // The list is filled before the check, which receives it by reference and may replace its
    // lines with the chosen connection.
    ClientIniParams() = readLines(fileName);
    CheckClientIniParamsEx(fileName, ClientIniParams());
    // the full name: a restart or a script in another current folder finds the same file
    Qim2ClntIni = QFileInfo(fileName).isRelative() ? QFileInfo(fileName).absoluteFilePath() : fileName;
}

// The order of the steps sets the priority: "/ini=", then "/INIROOT", then the configuration
// folder, then the program's folder. "/dir=" loads nothing itself but must be handled first,
// because it changes the folder that GetDirConfig returns further down. The loops start at 1 to
// pass over the program name.
void LoadClientIniParams() {
    TSettingsEnvironment& env = SettingsEnvironment();
    const QStringList cmd = env.CommandLine ? env.CommandLine() : QStringList();
    const QString exeFolder = normalFolder(env.ExeFolder ? env.ExeFolder() : QDir::currentPath());
    for (int i = 1; i < cmd.size(); ++i) {
        if (!cmd[i].startsWith(QLatin1String("/dir="), Qt::CaseInsensitive)) continue;
        QString folder = cmd[i].mid(5);
        // The test uses forward slashes, but the message shows the folder as typed. A bare "/dir="
        // fails here, since an empty path is no folder.
        if (!QFileInfo(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))).isDir())
            throw rtl::Exception(QStringLiteral("Не найден указанный каталог: ") + folder);
        if (env.SetDirConfig) env.SetDirConfig(normalFolder(folder));
        break;
    }
    // the settings file the session was started with (a user switch after Ctrl+I names it)
    for (int i = 1; i < cmd.size(); ++i) {
        // A bare "/ini=" is five characters long and is ignored, so the search goes on. With a
        // name after it, the search ends here: a missing file throws instead of falling back to
        // another folder.
        if (!cmd[i].startsWith(QLatin1String("/ini="), Qt::CaseInsensitive) || cmd[i].size() <= 5) continue;
        LoadClientIniParams(QString(cmd[i].mid(5)).replace(QLatin1Char('\\'), QLatin1Char('/')));
        return;
    }
    for (int i = 1; i < cmd.size(); ++i) {
        if (cmd[i].toUpper() != QLatin1String("/INIROOT")) continue;
        if (QFileInfo(exeFolder + kSettingsName).isFile()) {
            LoadClientIniParams(exeFolder + kSettingsName);
            return;
        }
        // Without the file in the program's folder the switch has no effect, and the configuration
        // folder is tried as usual.
        break;
    }
    const QString dirConfig = env.GetDirConfig ? env.GetDirConfig() : QString();
    if (!dirConfig.isEmpty() && QFileInfo(normalFolder(dirConfig) + kSettingsName).isFile()) {
        LoadClientIniParams(normalFolder(dirConfig) + kSettingsName);
        return;
    }
    // Missing in both folders: the file is missed where the user keeps it, the
    // configuration folder, not in the program's folder (which is looked at last).
    if (!dirConfig.isEmpty() && !QFileInfo(exeFolder + kSettingsName).isFile())
        LoadClientIniParams(normalFolder(dirConfig) + kSettingsName);
    LoadClientIniParams(exeFolder + kSettingsName);
}

void ResetClientIniParamsEx() { gChoiceOffered = false; }

// Looks for a connections file, first in the user's folder and then beside the program, and offers
// the first one found. The chosen text replaces both the caller's lines and the settings file on
// disk; with no choice made, both stay untouched. The flag is set before the search, so a run
// without a connections file, or one that fails, also uses up the offer.
void CheckClientIniParamsEx(const QString& settingsFile, QStringList& lines) {
    try {
        if (gChoiceOffered) return;
        gChoiceOffered = true;
        // Only the user's own configuration folder and the program folder: a
        // file planted in a shared place must not redirect the client.
        TSettingsEnvironment& env = SettingsEnvironment();
        QStringList candidates;
        if (const QString own = env.UserConfigFolder ? env.UserConfigFolder() : QString(); !own.isEmpty())
            candidates += normalFolder(own) + TConnectionsFile::FileName;
        candidates += normalFolder(env.ExeFolder ? env.ExeFolder() : QDir::currentPath()) + TConnectionsFile::FileName;
        for (const QString& c : candidates) {
            if (!QFileInfo(c).isFile()) continue;
            if (!SessionUi().ChooseConnection) return; // no window: the settings stay as they are
            TConnectionsFile conn;
            conn.Load(c);
            const auto chosen =
                SessionUi().ChooseConnection(settingsFile, lines.join(QStringLiteral("\r\n")).trimmed(), conn);
            if (chosen) {
                QString text = chosen->trimmed();
                text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                lines = text.split(QLatin1Char('\n'));
                // The encoding is taken from the file before it is overwritten, so a UTF-8
                // settings file stays UTF-8.
                writeLines(settingsFile, lines, encodingOf(settingsFile));
            }
            return;
        }
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("CheckClientIniParams")); }
}

// ---------------------------------------------------------------- connections file

const QString TConnectionsFile::FileName = QStringLiteral("QimExchange.подключения");

// A missing file is no error: it gives an empty list to be saved as Windows-1251. The encoding is
// reset first so that nothing remains from a file loaded earlier. FLines keeps comments and blank
// lines as well, so Save() writes them back.
void TConnectionsFile::Load(const QString& fileName) {
    FName = fileName;
    FEncoding = rtl::TextFileEncoding::Cp1251;
    FLines = QFileInfo(fileName).isFile() ? readLines(fileName, &FEncoding) : QStringList();
}

void TConnectionsFile::Save() const { writeLines(FName, FLines, FEncoding); }

QStringList TConnectionsFile::Sections() const {
    QStringList names;
    for (const QString& l : FLines) {
        const QString t = l.trimmed();
        // Cuts off the two brackets: "[Main]" has six characters, and four from position 1 give
        // "Main".
        if (!isComment(t) && isSection(t)) names += t.mid(1, t.size() - 2).trimmed();
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QString TConnectionsFile::Current() const {
    QString current;
    for (const QString& l : FLines) {
        const QString t = l.trimmed();
        if (!isComment(t) && t.toUpper().startsWith(QLatin1String("#CURRENT=")))
            current = t.mid(t.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    // The stored name counts only if such a section exists, compared without regard to case and
    // returned in the section's own spelling. Otherwise the first name in sorted order is used, or
    // an empty string when there are no sections.
    const QStringList sections = Sections();
    for (const QString& s : sections)
        if (s.toUpper() == current.toUpper()) return s;
    return sections.isEmpty() ? QString() : sections.first();
}

// No value means the section was not found; an empty string means it is there but holds only
// comments or blank lines. With duplicate headings the first one is used.
std::optional<QString> TConnectionsFile::SectionText(const QString& section) const {
    if (section.isEmpty()) return std::nullopt;
    const QString head = (QLatin1Char('[') + section + QLatin1Char(']')).toUpper();
    qsizetype at = -1;
    for (qsizetype i = 0; i < FLines.size(); ++i)
        if (FLines[i].trimmed().toUpper() == head) {
            at = i;
            break;
        }
    if (at < 0) return std::nullopt;
    QStringList body;
    for (qsizetype i = at + 1; i < FLines.size(); ++i) {
        const QString t = FLines[i].trimmed();
        // Any line that begins with "[" ends the section, even without a closing bracket.
        if (t.startsWith(QLatin1Char('['))) break;
        if (isComment(t)) continue;
        body += FLines[i];
    }
    return body.join(QStringLiteral("\r\n")).trimmed();
}

void TConnectionsFile::Apply(const QString& section) {
    const QString line = QStringLiteral("#CURRENT=") + section;
    // Current() takes the last "#CURRENT=" line; rewriting any other one
    // would leave the choice as it was.
    bool replaced = false;
    for (qsizetype i = FLines.size() - 1; i >= 0; --i) {
        const QString t = FLines[i].trimmed();
        if (!isComment(t) && t.toUpper().startsWith(QLatin1String("#CURRENT="))) {
            FLines[i] = line;
            replaced = true;
            break;
        }
    }
    // A new line goes to the very top, ahead of all headings, because SectionText would return it
    // as part of a section if it stood below one.
    if (!replaced) FLines.prepend(line);
    Save();
}

// Makes one section from each "Qim2Clnt.ini.<name>" file in the folder of the connections file,
// either after the present lines or in place of them. The result is gathered in a separate list,
// so FLines and the file on disk stay as they were when nothing is found.
void TConnectionsFile::BuildFromFiles(bool append) {
    QStringList lines = append ? FLines : QStringList();
    const QDir dir(folderOf(FName));
    bool any = false;
    for (const QFileInfo& fi :
         dir.entryInfoList({kSettingsName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // "Qim2Clnt.ini." is 13 characters long, so "Qim2Clnt.ini.Test" gives the section "Test".
        // A file with nothing after the last dot has no name to use and is skipped.
        const QString name = fi.fileName().mid(13).trimmed();
        if (name.isEmpty()) continue;
        rtl::TReadFile f(fi.absoluteFilePath());
        if (!f.open(QIODevice::ReadOnly)) continue;
        lines += QString();
        lines += QLatin1Char('[') + name + QLatin1Char(']');
        lines += rtl::DecodeTextFile(f.readAll()).trimmed().split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        any = true;
    }
    if (!any) return;
    FLines = lines;
    Save();
    // Reading the file back makes the lines and encoding in memory match what was written.
    Load(FName);
}

} // namespace qimlib
