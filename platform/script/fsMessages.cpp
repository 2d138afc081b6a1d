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
    // The body of a regular expression, not plain text: characters such as {, $ and ( that stand
    // for themselves must be escaped, as in the {$ENDIF} row, and a part that varies is a
    // capturing group. It is read with fromLatin1, so the text has to stay within Latin-1.
    const char* english;
    // UTF-16 text for fromUtf16. The markers may stand in another order than the groups, and a
    // group without a marker is simply dropped from the Russian text. A marker numbered above the
    // last group that captured something is not replaced, so the group behind a marker must take
    // part in every match.
    const char16_t* russian;
};
// The rows are tried from the top and the first match wins, so a broad pattern has to stand below
// a narrower one that matches the same text. patterns() makes one expression per row in the same
// order, and russianOf goes back to the row by its index. The messages of the form "'<token>'
// expected" have no row here, because russianOf handles them before it looks at the table.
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
    // Built on the first call and only read afterwards. Each call returns the same object, which
    // is why russianOf may compare an iterator from one call with constEnd() from another.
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
    // The keys must equal the captured word exactly, case included. The Russian words are in the
    // nominative because they are put in front of a colon, as in "выражение: слишком глубокая
    // вложенность".
    static const QHash<QString, QString> words = {
        {QStringLiteral("Expression"), QStringLiteral("выражение")},
        {QStringLiteral("Type"), QStringLiteral("описание типа")},
        {QStringLiteral("Routine declaration"), QStringLiteral("объявление подпрограммы")},
        {QStringLiteral("Statement"), QStringLiteral("оператор")},
    };
    return words;
}

// Element i belongs to kCompileTexts[i]. The vector must keep one entry per row, in table order:
// skipping or sorting entries here would pair a message with the wrong Russian text.
const std::vector<QRegularExpression>& patterns() {
    // A local static, so the expressions are created once, on first use, and the initialisation is
    // guarded by the language if several threads arrive together.
    static const std::vector<QRegularExpression> v = [] {
        std::vector<QRegularExpression> out;
        // The anchors make a row match the whole message and not a part of it. The (?:...) group
        // holds the row together between them even if it had a | at its top level, and since it
        // does not capture, \1 is still the row's own first group.
        for (const TCompileText& t : kCompileTexts)
            out.emplace_back(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(t.english)));
        return out;
    }();
    return v;
}

// The Russian form of the message alone, or a null string when it is none of the engine's.
QString russianOf(const QString& message) {
    // Needs quotes around the token, so "Identifier expected" does not match here and falls
    // through to its row in the table. The greedy group takes everything between the first quote
    // and the last one before " expected".
    static const QRegularExpression expected(QStringLiteral("^'(.+)' expected$"));
    if (const QRegularExpressionMatch m = expected.match(message); m.hasMatch()) {
        const QString token = m.captured(1);
        // A token found in tokenWords() is named without quotes, any other is put back in quotes:
        // "'end of file' expected" gives "ожидается конец текста", while "';' expected" gives
        // "ожидается ';'".
        const auto word = tokenWords().constFind(token);
        return QStringLiteral("ожидается ") + (word != tokenWords().constEnd() ? *word : u'\'' + token + u'\'');
    }
    const std::vector<QRegularExpression>& res = patterns();
    // A linear search over the table; the index is needed, not just the expression, to reach the
    // Russian text of the same row.
    for (size_t i = 0; i < res.size(); ++i) {
        const QRegularExpressionMatch m = res[i].match(message);
        if (!m.hasMatch()) continue;
        QString russian = QString::fromUtf16(kCompileTexts[i].russian);
        // Runs from the highest group down, so that replacing \1 could not eat the start of a
        // marker such as \10. For a row without groups lastCapturedIndex() is 0 and the text is
        // used unchanged.
        for (int k = m.lastCapturedIndex(); k >= 1; --k) {
            QString part = m.captured(k);
            // A Russian text that begins with a marker and a colon is the nesting row, whose
            // capture is itself an English word to translate. "Expression nested too deeply: the
            // compiler's stack is exhausted" captures "Expression" and gives "выражение: слишком
            // глубокая вложенность, компилятору не хватило стека". A word missing from
            // nestingWords() stays as it came. Another row whose Russian text began this way would
            // have its capture looked up here too.
            if (russian.startsWith(QStringLiteral("\\%1:").arg(k))) part = nestingWords().value(part, part);
            russian.replace(QStringLiteral("\\%1").arg(k), part);
        }
        return russian;
    }
    // Null, not merely empty, is the sign for "no match"; CompileErrorText tests it with isNull().
    return QString();
}

} // namespace

QString CompileErrorText(const QString& message) {
    // The whole text is tried before any tail, because many messages contain ": " themselves and
    // must not be cut there while a row fits them in full.
    const QString whole = russianOf(message);
    if (!whole.isNull()) return whole;
    // after a title: "Неверный модуль скрипта: <message>"
    for (qsizetype from = message.indexOf(QStringLiteral(": ")); from >= 0;
         from = message.indexOf(QStringLiteral(": "), from + 2)) {
        // Tries the tail after each ": " from left to right, so the shortest title that leaves a
        // known message wins. In "Неверный модуль скрипта: Unit not found: Foo" the first
        // separator is at index 23, the tail from 25 is "Unit not found: Foo", and the result is
        // "Неверный модуль скрипта: не найден модуль Foo". The title is copied with its separator
        // and is not translated.
        const QString rest = russianOf(message.mid(from + 2));
        if (!rest.isNull()) return message.left(from + 2) + rest;
    }
    // Unlike RunErrorMessage, which returns a null string, this falls back to the text it was
    // given, so the caller can show the result without a test.
    return message;
}

QString CompileErrorReport(const TfsScript& s, const QString& mainName) {
    // An empty ErrorUnit stands for the main source, which the script does not name itself; the
    // caller supplies that name.
    const QString unit = s.ErrorUnit.isEmpty() ? mainName : s.ErrorUnit;
    const QString message = CompileErrorText(s.ErrorMsg);
    // The row is in y and the column in x, the reverse of the order in which they are printed as
    // "row:col". Rows count from 1, so a y of 0 or less is taken as "no position".
    const QPoint at = fsPosToPoint(s.ErrorPos);
    if (at.y() <= 0) return unit + QStringLiteral(": ") + message;
    // All four values go into one arg() call on purpose: they are substituted in a single pass, so
    // a "%1" inside the unit name or the message stays as it is. Chained arg() calls would treat
    // it as a place to fill.
    return QStringLiteral("Ошибка компиляции %1 (строка %2, позиция %3): %4")
        .arg(unit, QString::number(at.y()), QString::number(at.x()), message);
}

} // namespace fs

namespace fs {

namespace {

// The run-time messages of the engine, its library and the host's bindings, as they word them. A
// pattern matches the whole message; \1, \2 in the Russian text are its captures.
const TCompileText kRunTexts[] = {
    // objects
    {"Access violation: member '(.+)' of a nil object", u"обращение к члену \\1 несуществующего объекта (nil)"},
    {"Access violation: event '(.+)' of a nil object", u"обращение к событию \\1 несуществующего объекта (nil)"},
    {"Access violation: object is not (?:a |an )?(.+)", u"объект не того класса (ожидался \\1)"},
    {"Access violation(?: at .*)?", u"нарушение доступа к памяти"},
    {"Access to a freed object of class TfsScript \\(the parent of (.+)\\)",
     u"обращение к уже освобождённому скрипту (родителю \\1)"},
    {"Access to a freed object of class (.+)", u"обращение к уже освобождённому объекту класса \\1"},
    {"Invalid class: an object of class (.+) expected, (.+) given",
     u"объект не того класса: ожидался \\1, передан \\2"},
    {"Invalid class typecast", u"недопустимое приведение класса"},
    {"Cannot assign (.+) to (.+)", u"значение \\1 нельзя присвоить объекту \\2"},
    {"Cannot assign to a read-only property: (.+)", u"свойство \\1 доступно только для чтения"},
    {"Cannot assign to a method: (.+)", u"методу \\1 нельзя присвоить значение"},
    {"Cannot assign to property: (.+)", u"свойству \\1 нельзя присвоить значение"},
    {"Unknown member: (.+)", u"неизвестный член объекта: \\1"},
    {"Unknown member id", u"неизвестный член объекта"},
    {"Unknown name: (.+)", u"неизвестное имя: \\1"},
    {"Unknown signal: (.+)", u"неизвестный сигнал \\1"},
    {"Object is not assigned", u"объект не задан"},
    {"Variant does not reference an automation object", u"значение не является объектом"},
    {"Invalid parent: the script would be its own parent's parent",
     u"неверный родитель: скрипт стал бы родителем самого себя"},
    {"'(.+)' is not a routine", u"'\\1' не является подпрограммой"},
    {"'(.+)' is a type", u"'\\1' является типом"},
    {"Invalid node type: (.+)", u"неверный тип узла: \\1"},
    {"Invalid argument: an XML document is expected\\.?", u"неверный аргумент: ожидался XML-документ"},
    {"Invalid argument: an XML node is expected\\.?", u"неверный аргумент: ожидался узел XML"},
    {"Invalid XPath expression.*", u"неверное выражение XPath"},
    {"LoadForm: the form object is not assigned", u"LoadForm: объект формы не задан"},
    {"SetILCode: the argument is not a stream", u"SetILCode: аргумент не является потоком"},
    // arithmetic and ranges
    {"Division by zero\\.?", u"деление на ноль"},
    {"Floating point division by zero", u"деление на ноль"},
    {"Floating point overflow", u"переполнение при вычислении с плавающей точкой"},
    {"Floating point underflow", u"потеря точности при вычислении с плавающей точкой"},
    {"Invalid floating point operation", u"недопустимая операция с плавающей точкой"},
    {"Integer overflow", u"целочисленное переполнение"},
    {"Arithmetic overflow", u"арифметическое переполнение"},
    {"Range check error", u"значение вне допустимого диапазона"},
    {"Stack overflow", u"переполнение стека (слишком глубокая рекурсия)"},
    {"Out of memory", u"скрипту не хватило памяти, выполнение остановлено"},
    {"std::bad_alloc", u"скрипту не хватило памяти, выполнение остановлено"},
    {"Array too large", u"слишком большой массив"},
    {"Invalid array bounds", u"неверные границы массива"},
    // lists and strings
    {"(?:List|String list) index out of bounds \\((-?\\d+)\\)", u"индекс списка вне границ (\\1)"},
    {"List capacity out of bounds \\((-?\\d+)\\)", u"ёмкость списка вне границ (\\1)"},
    {"List count out of bounds \\((-?\\d+)\\)", u"размер списка вне границ (\\1)"},
    {"Operation not allowed on sorted list", u"операция недопустима для отсортированного списка"},
    {"Duplicates not allowed", u"повторяющиеся значения не допускаются"},
    {"Stream read error", u"ошибка чтения потока"},
    {"Stream write error", u"ошибка записи в поток"},
    {"Cannot open file \"?(.+?)\"?(?:\\. (.*))?", u"не удаётся открыть файл \\1"},
    {"Cannot create file \"?(.+?)\"?(?:\\. (.*))?", u"не удаётся создать файл \\1"},
    {"File not found: (.+)", u"файл не найден: \\1"},
    {"FileSize: (.+) is too large", u"FileSize: файл \\1 слишком большой"},
    {"Cannot open archive (.+): (.+)", u"не удаётся открыть архив \\1: \\2"},
    {"Base64: (.+) at offset (\\d+)", u"ошибка Base64 в позиции \\2: \\1"},
    {"'(.*)' is an invalid mask at \\((\\d+)\\)", u"'\\1' - неверная маска (позиция \\2)"},
    // variants and conversions
    {"Variant or safe array index out of bounds", u"индекс массива вне границ"},
    {"Variant array bounds error", u"неверные границы массива"},
    {"Variant is not an array", u"значение не является массивом"},
    {"Error creating variant or safe array", u"не удалось создать массив"},
    {"Invalid variant operation", u"недопустимая операция над значением"},
    {"Invalid variant type conversion", u"недопустимое преобразование типа значения"},
    {"Could not convert variant of type \\((.+)\\) into type \\((.+)\\)",
     u"значение типа \\1 нельзя преобразовать в тип \\2"},
    {"Overflow while converting variant of type \\((.+)\\) into type \\((.+)\\)",
     u"переполнение при преобразовании значения типа \\1 в тип \\2"},
    {"'(.*)' is not a valid integer value", u"'\\1' не является целым числом"},
    {"'(.*)' is not a valid floating point value", u"'\\1' не является числом"},
    {"'(.*)' is not a valid date(?: and time)?", u"'\\1' не является датой"},
    {"'(.*)' is not a valid time", u"'\\1' не является временем"},
    {"'(.*)' is not a valid boolean value", u"'\\1' не является логическим значением"},
    {"'(.*)' is not a valid GUID value", u"'\\1' не является GUID"},
    {"Invalid argument to date encode", u"неверные год, месяц или день для даты"},
    {"Invalid argument to date decode", u"неверная дата"},
    {"Invalid argument to time encode", u"неверные часы, минуты или секунды для времени"},
    {"Invalid argument to (.+)", u"неверный аргумент \\1"},
    {"Invalid month: (.+)", u"неверный месяц: \\1"},
    {"Format '(.*)' invalid or incompatible with argument", u"формат '\\1' неверен или не подходит к аргументу"},
    {"No argument for format '(.*)'", u"не хватает аргумента для формата '\\1'"},
    {"Incompatible types: '(.+)' and '(.+)'", u"несовместимые типы '\\1' и '\\2'"},
    {"Incompatible types", u"несовместимые типы"},
    {"Operator not applicable to this operand type", u"операция неприменима к операнду этого типа"},
    {"Invalid pointer operation", u"недопустимая операция с указателем"},
    // the engine's state and calls
    {"Undeclared identifier: '(.+)'", u"необъявленный идентификатор '\\1'"},
    {"Too many actual parameters", u"слишком много фактических параметров"},
    {"Not enough actual parameters", u"не хватает фактических параметров"},
    {"Invalid number of parameters: (.+)", u"неверное число параметров: \\1"},
    {"Variable required", u"нужна переменная"},
    {"Left side cannot be assigned to", u"левой части нельзя присвоить значение"},
    {"Array type required", u"нужен массив"},
    {"Re-raising an exception only allowed in exception handler",
     u"повторно возбудить исключение можно только в обработчике исключения"},
    {"Script is not compiled", u"скрипт не скомпилирован"},
    {"Cannot clear a running script", u"нельзя очистить скрипт во время его выполнения"},
    {"Cannot compile a running script", u"нельзя компилировать скрипт во время его выполнения"},
    {"Cannot load code into a running script", u"нельзя загрузить модуль в скрипт во время его выполнения"},
    {"Internal error: no value", u"внутренняя ошибка: нет значения"},
    {"Unit not found: (.+)", u"не найден модуль \\1"},
    {"Cannot open unit module: (.+)", u"не удаётся открыть скомпилированный модуль \\1"},
    {"Cannot open include file: (.+)", u"не удаётся открыть включаемый файл \\1"},
    {"Unknown (?:error|exception)", u"неизвестная ошибка"},
    {"Unsatisfied forward declaration: (.+)", u"у предварительно объявленной подпрограммы \\1 нет тела"},
    {"Binding \"(.+)\": the declaration has (\\d+) parameters, the accessor takes (\\d+)",
     u"привязка \"\\1\": в объявлении параметров \\2, у обработчика \\3"},
    {"Abort", u"операция прервана"},
    {"Operation aborted", u"операция прервана"},
};

// The same construction as patterns(), over the run-time table. The tables are kept apart because
// the same English can need another wording: "Out of memory" is "не хватило памяти" for a compile,
// but "скрипту не хватило памяти, выполнение остановлено" for a run.
const std::vector<QRegularExpression>& runPatterns() {
    static const std::vector<QRegularExpression> v = [] {
        std::vector<QRegularExpression> out;
        for (const TCompileText& t : kRunTexts)
            out.emplace_back(QStringLiteral("^(?:%1)$").arg(QString::fromLatin1(t.english)));
        return out;
    }();
    return v;
}

// The run-time counterpart of russianOf, without the special handling of expected tokens and
// nesting words. A null string means that no row matched.
QString runRussianOf(const QString& message) {
    const std::vector<QRegularExpression>& res = runPatterns();
    // The order of rows matters here: "Invalid argument to date encode" must stay above "Invalid
    // argument to (.+)", and the freed TfsScript row above the one for any freed class, or the
    // general text would be given instead of the specific one.
    for (size_t i = 0; i < res.size(); ++i) {
        const QRegularExpressionMatch m = res[i].match(message);
        if (!m.hasMatch()) continue;
        QString russian = QString::fromUtf16(kRunTexts[i].russian);
        // Substitution is by number, not by position: "Base64: X at offset 12" captures X and 12
        // and becomes "ошибка Base64 в позиции 12: X". In the "Cannot open file" row the second
        // group, the text after the file name, has no marker, so replacing it changes nothing and
        // that text is left out.
        for (int k = m.lastCapturedIndex(); k >= 1; --k) russian.replace(QStringLiteral("\\%1").arg(k), m.captured(k));
        return russian;
    }
    return QString();
}

} // namespace

// Called for its side effect: the first call fills the static vector that runRussianOf uses, and
// further calls find it ready. It does not touch the compile table.
void PrepareRunErrorTexts() { runPatterns(); }

QString RunErrorMessage(const QString& message) {
    // The patterns are anchored at both ends, so blanks or a line end around the message would
    // keep it from matching. The title returned below is cut from this trimmed text as well.
    const QString text = message.trimmed();
    // Trying the whole first matters for messages that end in a name: "Unknown name: Abort" has
    // its own row, but its tail "Abort" is a known message too and would otherwise be translated
    // as "операция прервана".
    const QString whole = runRussianOf(text);
    if (!whole.isNull()) return whole;
    // after a title: "<routine or module>: <message>"
    for (qsizetype from = text.indexOf(QStringLiteral(": ")); from >= 0; from = text.indexOf(QStringLiteral(": "), from + 2)) {
        // For "IntToStr: Division by zero" the tail matches and the result is "IntToStr: деление
        // на ноль". With several separators the longest tail is tried first.
        const QString rest = runRussianOf(text.mid(from + 2));
        if (!rest.isNull()) return text.left(from + 2) + rest;
    }
    // The caller learns that the text is not a known one and decides what to show; RunErrorText
    // keeps the original message then.
    return QString();
}

QString RunErrorText(const QString& message, const QString& unit, const QString& pos) {
    const QString russian = RunErrorMessage(message);
    // An unknown message is used as it was passed in, with any blanks around it, since the
    // trimming happens inside RunErrorMessage.
    const QString said = russian.isNull() ? message : russian;
    QString place = QStringLiteral("Ошибка выполнения скрипта");
    if (!unit.isEmpty()) place += u' ' + unit;
    const QPoint at = fsPosToPoint(pos);
    // Unit and position are added independently, so either may be absent. Unit "Main", position
    // "12:5" and "Range check error" give "Ошибка выполнения скрипта Main (строка 12, позиция 5):
    // значение вне допустимого диапазона". The arg() calls work on the literal alone, before it is
    // appended, so a % in the unit name is not touched.
    if (at.y() > 0) place += QStringLiteral(" (строка %1, позиция %2)").arg(at.y()).arg(at.x());
    // Joined with + and not with arg(), so a script's own message may contain % signs.
    return place + QStringLiteral(": ") + said;
}

} // namespace fs
