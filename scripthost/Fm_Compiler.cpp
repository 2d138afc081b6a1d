#include "scripthost/Fm_Compiler.h"

#include "rtl/Exception.h"
#include "script/fsScript.h"
#include "support/Un_Exception.h"
#include "support/Un_FsRtti.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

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
        throw rtl::Exception(QStringLiteral("Сбой анализа кода скрипта: %1.\r\n%2").arg(st.FileName, script->ErrorMsg));
}

bool fsScriptLoadFromFile(const QString& fileName) {
    TScriptHostState& st = ScriptHostState();
    const FileStamp stamp = stampOf(fileName);
    // The same name is served from memory only while the file on disk is the
    // one that was read: a module compiled anew is read again.
    if (fileName == st.FileName && sameStamp(st, stamp)) {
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
            QFile f(fileName);
            if (!f.open(QIODevice::ReadOnly))
                throw rtl::EFOpenError(
                    QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileName, f.errorString()));
            st.Stream = f.readAll();
            ++st.FileReads;
            if (f.error() != QFileDevice::NoError)
                throw rtl::EInOutError(
                    QStringLiteral("Не удалось прочитать файл \"%1\": %2").arg(fileName, f.errorString()));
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

void InstallScriptErrorSource() {
    static EngineErrorSource source;
    zembo::SetScriptErrorSource(&source);
}

} // namespace brisca
