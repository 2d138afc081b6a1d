#include "scripthost/Fm_Compiler.h"
#include "scripthost/RunErrors.h"

#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "script/fsMessages.h"
#include "script/fsScript.h"
#include "support/Un_Exception.h"
#include "support/Un_FsRtti.h"

#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

namespace brisca {

namespace {

std::unique_ptr<fs::TfsScript>& scriptHolder() {
    static std::unique_ptr<fs::TfsScript> script;
    return script;
}

struct FileStamp {
    bool found = false;
    QDateTime time;
    qint64 size = -1;
};

FileStamp stampOf(const QString& fileName) {
    FileStamp s;
    if (fileName.isEmpty()) return s;
    const QFileInfo info(fileName);
    if (!info.isFile()) return s;
    s.found = true;
    s.time = info.lastModified();
    s.size = info.size();
    return s;
}

bool sameStamp(const TScriptHostState& st, const FileStamp& s) {
    if (st.FileFound != s.found) return false;
    return !s.found || (st.FileTime == s.time && st.FileSize == s.size);
}

class EngineErrorSource : public zembo::IScriptErrorSource {
public:
    QString LastExceptionMessage() override { return fs::LastExceptionMessage(); }
    void ClearLastException() override { fs::SetLastExceptionMessage(QString()); }
    QStringList ListStack() override { return fs::ListStack(); }
};

} // namespace

fs::TfsScript* fsScript() {
    auto& holder = scriptHolder();
    if (!holder) holder = std::make_unique<fs::TfsScript>(fs::fsGlobalUnit());
    return holder.get();
}

TScriptHostState& ScriptHostState() {
    static TScriptHostState state;
    return state;
}

void ResetScriptHostState() {
    ScriptHostState() = TScriptHostState();
    if (scriptHolder()) scriptHolder()->Clear();
}

void ScriptHostFinalization() {
    scriptHolder().reset();
    ScriptHostState() = TScriptHostState();
}

void fsScriptReset() {
    TScriptHostState& st = ScriptHostState();
    fs::TfsScript* script = fsScript();
    script->Clear();
    if (st.FileName.isEmpty() || st.Stream.isEmpty()) return;
    if (!script->SetILCode(st.Stream))
        throw rtl::Exception(QStringLiteral("Сбой анализа кода скрипта: %1.\r\n%2")
                                 .arg(st.FileName, fs::CompileErrorText(script->ErrorMsg)));
}

bool fsScriptLoadFromFile(const QString& fileName) {
    TScriptHostState& st = ScriptHostState();
    const FileStamp stamp = stampOf(fileName);
    // The same name is served from memory only while the file on disk is the
    // one that was read: a module compiled anew is read again.
    if (fileName == st.FileName && sameStamp(st, stamp)) {
        // the same bytes, yet who may change the file may have changed
        if (stamp.found) rtl::CheckCodeFileTrusted(fileName, QStringLiteral("Исполняемый модуль"));
        fsScriptReset();
        return true;
    }
    bool result = true;
    try {
        st.FileName = fileName;
        st.Stream.clear();
        st.FileFound = false;
        st.FileTime = QDateTime();
        st.FileSize = -1;
        if (stamp.found) {
            st.Stream = rtl::ReadCodeFile(fileName, QStringLiteral("Исполняемый модуль"));
            ++st.FileReads;
            // the stamp taken before reading: a write racing the read shows
            // up as a changed stamp at the next load
            st.FileFound = true;
            st.FileTime = stamp.time;
            st.FileSize = stamp.size;
            fsScriptReset();
        } else {
            fsScript()->Clear();
            result = false;
        }
    } catch (...) {
        const QString text = rtl::CurrentExceptionText();
        st.Stream.clear();
        st.FileFound = false;
        st.FileTime = QDateTime();
        st.FileSize = -1;
        fsScript()->Clear();
        throw rtl::Exception(text);
    }
    return result;
}

bool fsScriptExecute() {
    zembo::TScriptCallScope scope;
    return fsScript()->Execute();
}

rtl::Variant fsScriptCallFunction(const QString& name, const rtl::Variant& params) {
    zembo::TScriptCallScope scope;
    return fsScript()->CallFunction(name, params);
}

rtl::Variant fsScriptEvaluate(const QString& expression) {
    zembo::TScriptCallScope scope;
    return fsScript()->Evaluate(expression);
}

namespace {
// The place of the error the engine holds: " (строка R, позиция C)", with the unit when it is not
// the module's own.
QString errorPlace(const QString& module) {
    QString place;
    const QStringList stack = fs::ListStack();
    if (stack.size() >= 2) {
        const QPoint p = fs::fsPosToPoint(stack[stack.size() - 2]);
        const QString unit = stack.back();
        if (p.y() > 0) {
            place += QStringLiteral(" (");
            if (!unit.isEmpty() && unit.compare(QFileInfo(module).completeBaseName(), Qt::CaseInsensitive) != 0 &&
                unit != fs::MainUnitName)
                place += QStringLiteral("модуль %1, ").arg(unit);
            place += QStringLiteral("строка %1, позиция %2)").arg(p.y()).arg(p.x());
        }
    }
    return place;
}

// The text with its last line (the engine's message, after a title or the location headers of
// the routines it passed through) said with the module and the place; the message in Russian,
// or as it is when forced and it is none of the engine's.
QString locatedRunError(const QString& text, bool always, const QString& runModule = QString()) {
    const qsizetype lineStart = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r')) + 1;
    const QString last = text.mid(lineStart).trimmed();
    // said already, after the title of the window it was shown in ("<module>: <the line>")
    const qsizetype said = last.indexOf(QStringLiteral(": Ошибка выполнения скрипта "));
    if (said > 0 && !always) return text.left(lineStart) + last.mid(said + 2);
    QString russian = fs::RunErrorMessage(last);
    if (russian.isNull()) {
        if (!always) return text;
        russian = last;
    }
    const QString module = runModule.isEmpty() ? ScriptHostState().FileName : runModule;
    QString place = QStringLiteral("Ошибка выполнения скрипта");
    if (!module.isEmpty()) place += QLatin1Char(' ') + module;
    return text.left(lineStart) + place + errorPlace(module) + QStringLiteral(": ") + russian;
}
} // namespace

QString ScriptRuntimeErrorText(const QString& text) { return locatedRunError(text, false); }

QString ScriptRunErrorText(const QString& text) {
    // said already (a failure that passed through here once)
    if (text.contains(QStringLiteral("Ошибка выполнения скрипта"))) return text;
    return locatedRunError(text, true);
}

QString ScriptRunErrorText(const QString& text, const QString& module) {
    if (text.contains(QStringLiteral("Ошибка выполнения скрипта"))) return text;
    return locatedRunError(text, true, module);
}

void InstallScriptErrorSource() {
    // the patterns are compiled now: a script that has taken the memory leaves none for it later
    fs::PrepareRunErrorTexts();
    static EngineErrorSource source;
    zembo::SetScriptErrorSource(&source);
}

} // namespace brisca
