#include "scripthost/Fm_Compiler.h"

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
// The run-time errors of the engine and its library, as the platform words them.
struct TRuntimeText {
    const char* english;     // a pattern matching the whole message
    const char16_t* russian; // \1, \2: the captures
};
const TRuntimeText kRuntimeTexts[] = {
    {"Division by zero\\.?", u"деление на ноль"},
    {"Access violation: member '(.+)' of a nil object", u"обращение к члену \\1 несуществующего объекта (nil)"},
    {"Access violation: event '(.+)' of a nil object", u"обращение к событию \\1 несуществующего объекта (nil)"},
    {"Access violation: object is not (?:a |an )?(.+)", u"объект не того класса (ожидался \\1)"},
    {"Access to a freed object of class (.+)", u"обращение к уже освобождённому объекту класса \\1"},
    {"Range check error", u"значение вне допустимого диапазона"},
    {"(?:List|String list) index out of bounds \\((-?\\d+)\\)", u"индекс списка вне границ (\\1)"},
    {"Variant or safe array index out of bounds", u"индекс массива вне границ"},
    {"Variant array bounds error", u"неверные границы массива"},
    {"Variant is not an array", u"значение не является массивом"},
    {"Invalid variant operation", u"недопустимая операция над значением"},
    {"Could not convert variant of type \\((.+)\\) into type \\((.+)\\)",
     u"значение типа \\1 нельзя преобразовать в тип \\2"},
    {"Overflow while converting variant of type \\((.+)\\) into type \\((.+)\\)",
     u"переполнение при преобразовании значения типа \\1 в тип \\2"},
    {"'(.*)' is not a valid integer value", u"'\\1' не является целым числом"},
    {"'(.*)' is not a valid floating point value", u"'\\1' не является числом"},
    {"Invalid class typecast", u"недопустимое приведение класса"},
    {"Stack overflow", u"переполнение стека (слишком глубокая рекурсия)"},
    {"Unknown member: (.+)", u"неизвестный член объекта: \\1"},
    // a module's names are bound when the line runs: a name or routine the program no longer has
    {"Undeclared identifier: '(.+)'", u"необъявленный идентификатор '\\1'"},
    {"Too many actual parameters", u"слишком много фактических параметров"},
    {"Not enough actual parameters", u"не хватает фактических параметров"},
    {"Operation not allowed on sorted list", u"операция недопустима для отсортированного списка"},
    {"Duplicates not allowed", u"повторяющиеся значения не допускаются"},
    {"Out of memory", u"скрипту не хватило памяти, выполнение остановлено"},
};
// The patterns of kRuntimeTexts, compiled once (every line the program prints
// to the terminal is looked at).
const std::vector<QRegularExpression>& RuntimePatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> v;
        for (const TRuntimeText& t : kRuntimeTexts)
            v.emplace_back(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(t.english)));
        return v;
    }();
    return patterns;
}
} // namespace

QString ScriptRuntimeErrorText(const QString& text) {
    // the engine's message is the last line of the text (after a title or the
    // location headers of the routines it passed through)
    const qsizetype lineStart = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r')) + 1;
    const QString last = text.mid(lineStart).trimmed();
    const std::vector<QRegularExpression>& patterns = RuntimePatterns();
    for (size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpression& re = patterns[i];
        const TRuntimeText& t = kRuntimeTexts[i];
        // the message alone, or after a title ("module: message")
        QRegularExpressionMatch m = re.match(last);
        for (qsizetype from = last.indexOf(QStringLiteral(": ")); !m.hasMatch() && from >= 0;
             from = last.indexOf(QStringLiteral(": "), from + 2))
            m = re.match(last.mid(from + 2));
        if (!m.hasMatch()) continue;
        QString russian = QString::fromUtf16(t.russian);
        for (int k = 1; k <= m.lastCapturedIndex(); ++k) russian.replace(QStringLiteral("\\%1").arg(k), m.captured(k));
        QString place = QStringLiteral("Ошибка выполнения скрипта");
        const QString module = ScriptHostState().FileName;
        if (!module.isEmpty()) place += QLatin1Char(' ') + module;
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
        return text.left(lineStart) + place + QStringLiteral(": ") + russian;
    }
    return text;
}

void InstallScriptErrorSource() {
    // the patterns are compiled now: a script that has taken the memory leaves none for it later
    RuntimePatterns();
    static EngineErrorSource source;
    zembo::SetScriptErrorSource(&source);
}

} // namespace brisca
