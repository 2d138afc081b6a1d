// The engine's compile errors in Russian (see fsMessages.h).
#include "script/fsMessages.h"

#include "script/fsScript.h"

#include <QHash>
#include <QRegularExpression>

#include <vector>

namespace fs {

namespace {

// The compiler's and the lexer's messages, as the engine words them. A pattern matches the whole
// message; \1, \2 in the Russian text are its captures.
struct TCompileText {
    const char* english;
    const char16_t* russian;
};
const TCompileText kCompileTexts[] = {
    // names and declarations
    {"Undeclared identifier: '(.*)'", u"необъявленный идентификатор '\\1'"},
    {"Identifier redeclared: (.+)", u"идентификатор \\1 уже объявлен"},
    {"Unknown type: (.+)", u"неизвестный тип \\1"},
    {"Declaration of '(.+)' differs from previous declaration", u"объявление '\\1' отличается от предыдущего"},
    {"Unsatisfied forward declaration: (.+)", u"у предварительно объявленной подпрограммы \\1 нет тела"},
    {"Class declarations are not supported", u"объявления классов не поддерживаются"},
    {"Class methods are not supported", u"методы классов не поддерживаются"},
    {"Local procedures cannot be event handlers", u"вложенная подпрограмма не может быть обработчиком события"},
    // what the syntax asks for
    {"Identifier expected", u"ожидается идентификатор"},
    {"String expected", u"ожидается строка"},
    {"Expression expected", u"ожидается выражение"},
    {"Constant expression expected", u"ожидается константное выражение"},
    {"Statement expected", u"ожидается оператор"},
    {"Ordinal type expected", u"ожидается порядковый тип"},
    {"Include file name expected", u"ожидается имя включаемого файла"},
    {"Unexpected text after the end of the unit", u"лишний текст после конца модуля"},
    {"Unexpected text after the expression", u"лишний текст после выражения"},
    {"'goto' is not supported", u"оператор 'goto' не поддерживается"},
    {"BREAK or CONTINUE outside of loop", u"'BREAK' или 'CONTINUE' вне цикла"},
    // types and operands
    {"Incompatible types: '(.+)' and '(.+)'", u"несовместимые типы '\\1' и '\\2'"},
    {"Incompatible types", u"несовместимые типы"},
    {"Operator not applicable to this operand type", u"операция неприменима к операнду этого типа"},
    {"Variable required", u"нужна переменная"},
    {"Set variable required", u"нужна переменная-множество"},
    {"Ordinal type required", u"нужен порядковый тип"},
    {"Array type required", u"нужен массив"},
    {"Set type required", u"нужно множество"},
    {"Record, object or class type required", u"нужна запись или объект"},
    {"Left side cannot be assigned to", u"левой части нельзя присвоить значение"},
    {"Too many actual parameters", u"слишком много фактических параметров"},
    {"Not enough actual parameters", u"не хватает фактических параметров"},
    {"Types of actual and formal var parameters must be identical",
     u"тип фактического параметра должен совпадать с типом формального параметра 'var'"},
    {"Too many indices", u"слишком много индексов"},
    {"Invalid array bounds", u"неверные границы массива"},
    {"Array too large", u"слишком большой массив"},
    {"Set too large", u"слишком большое множество"},
    // sizes the compiler holds
    {"Expression too long: the stack allows (\\d+) operators in a row",
     u"слишком длинное выражение: подряд допускается не больше \\1 операций"},
    {"(.+) nested too deeply: the compiler's stack is exhausted",
     u"\\1: слишком глубокая вложенность, компилятору не хватило стека"},
    {"Too many local variables", u"слишком много локальных переменных"},
    {"Too many variables", u"слишком много переменных"},
    {"Too many source files", u"слишком много исходных файлов"},
    {"Too many units", u"слишком много модулей"},
    {"Too many include files", u"слишком много включаемых файлов"},
    {"Include files nested too deeply", u"слишком глубокая вложенность включаемых файлов"},
    // units and include files
    {"Unit not found: (.+)", u"не найден модуль \\1"},
    {"Circular unit reference to (.+)", u"модули ссылаются друг на друга по кругу: \\1"},
    {"Cannot open unit module: (.+)", u"не удаётся открыть скомпилированный модуль \\1"},
    {"(.+)\\.pfe: no unit", u"в скомпилированном модуле \\1.pfe нет ни одного модуля"},
    {"Cannot open include file: (.+)", u"не удаётся открыть включаемый файл \\1"},
    {"Cannot include file: (.+)", u"файл \\1 нельзя включить"},
    // the text itself
    {"Illegal character '(.*)'", u"недопустимый символ '\\1'"},
    {"Unterminated string", u"строка не закрыта кавычкой"},
    {"Unterminated comment", u"комментарий не закрыт"},
    {"Integer constant too large", u"слишком большое целое число"},
    {"Syntax error in number", u"ошибка в записи числа"},
    {"Invalid floating point constant", u"неверное дробное число"},
    {"Syntax error in character code", u"ошибка в записи кода символа"},
    {"Character code too large", u"слишком большой код символа"},
    {"Missing \\{\\$ENDIF\\}", u"не хватает {$ENDIF}"},
    {"Misplaced \\{\\$ELSE\\}", u"{$ELSE} без {$IFDEF} или второй {$ELSE}"},
    {"Misplaced \\{\\$ENDIF\\}", u"{$ENDIF} без {$IFDEF}"},
    // the engine's state
    {"Cannot clear a running script", u"нельзя очистить скрипт во время его выполнения"},
    {"Cannot compile a running script", u"нельзя компилировать скрипт во время его выполнения"},
    {"Cannot load code into a running script", u"нельзя загрузить модуль в скрипт во время его выполнения"},
    {"Out of memory", u"не хватило памяти"},
    {"Internal error: unknown intrinsic", u"внутренняя ошибка компилятора: неизвестная встроенная подпрограмма"},
};

// "'<token>' expected": the tokens that are words are named, the others quoted.
const QHash<QString, QString>& tokenWords() {
    static const QHash<QString, QString> words = {
        {QStringLiteral("end of file"), QStringLiteral("конец текста")},
        {QStringLiteral("identifier"), QStringLiteral("идентификатор")},
        {QStringLiteral("number"), QStringLiteral("число")},
        {QStringLiteral("string"), QStringLiteral("строка")},
    };
    return words;
}

// What nests too deeply.
const QHash<QString, QString>& nestingWords() {
    static const QHash<QString, QString> words = {
        {QStringLiteral("Expression"), QStringLiteral("выражение")},
        {QStringLiteral("Type"), QStringLiteral("описание типа")},
        {QStringLiteral("Routine declaration"), QStringLiteral("объявление подпрограммы")},
        {QStringLiteral("Statement"), QStringLiteral("оператор")},
    };
    return words;
}

const std::vector<QRegularExpression>& patterns() {
    static const std::vector<QRegularExpression> v = [] {
        std::vector<QRegularExpression> out;
        for (const TCompileText& t : kCompileTexts)
            out.emplace_back(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(t.english)));
        return out;
    }();
    return v;
}

// The Russian form of the message alone, or a null string when it is none of the engine's.
QString russianOf(const QString& message) {
    static const QRegularExpression expected(QStringLiteral("^'(.+)' expected$"));
    if (const QRegularExpressionMatch m = expected.match(message); m.hasMatch()) {
        const QString token = m.captured(1);
        const auto word = tokenWords().constFind(token);
        return QStringLiteral("ожидается ") + (word != tokenWords().constEnd() ? *word : u'\'' + token + u'\'');
    }
    const std::vector<QRegularExpression>& res = patterns();
    for (size_t i = 0; i < res.size(); ++i) {
        const QRegularExpressionMatch m = res[i].match(message);
        if (!m.hasMatch()) continue;
        QString russian = QString::fromUtf16(kCompileTexts[i].russian);
        for (int k = m.lastCapturedIndex(); k >= 1; --k) {
            QString part = m.captured(k);
            if (russian.startsWith(QStringLiteral("\\%1:").arg(k))) part = nestingWords().value(part, part);
            russian.replace(QStringLiteral("\\%1").arg(k), part);
        }
        return russian;
    }
    return QString();
}

} // namespace

QString CompileErrorText(const QString& message) {
    const QString whole = russianOf(message);
    if (!whole.isNull()) return whole;
    // after a title: "Неверный модуль скрипта: <message>"
    for (qsizetype from = message.indexOf(QStringLiteral(": ")); from >= 0;
         from = message.indexOf(QStringLiteral(": "), from + 2)) {
        const QString rest = russianOf(message.mid(from + 2));
        if (!rest.isNull()) return message.left(from + 2) + rest;
    }
    return message;
}

QString CompileErrorReport(const TfsScript& s, const QString& mainName) {
    const QString unit = s.ErrorUnit.isEmpty() ? mainName : s.ErrorUnit;
    const QString message = CompileErrorText(s.ErrorMsg);
    const QPoint at = fsPosToPoint(s.ErrorPos);
    if (at.y() <= 0) return unit + QStringLiteral(": ") + message;
    return QStringLiteral("Ошибка компиляции %1 (строка %2, позиция %3): %4")
        .arg(unit, QString::number(at.y()), QString::number(at.x()), message);
}

} // namespace fs
