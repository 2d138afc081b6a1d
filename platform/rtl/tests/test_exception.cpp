/*
 * Checks how the runtime builds, chains and strips the texts that say where a failure happened. A
 * header names the place, a "Сбой: " line follows it, and then comes the inner text, which may
 * itself begin with another header. The tests go through that format in order: the bare headers,
 * the raising calls made inside a catch block, the wrappers that run a callable, and last the
 * removal of the locations. The expected texts are written out byte for byte, so a change of a
 * space, a quote or a line break in the format fails here.
 */
#include "rtl/Exception.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>

using namespace rtl;

// Gives the message of the Exception that f throws, or a null string when f returns normally, so a
// missing throw shows up as a text mismatch. Exceptions of other types are not caught here and
// fail the test by escaping.
static QString caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) { return e.Message(); }
    return QString();
}

TEST(Exception, LocatedHeaders) {
    // An empty class name keeps its field as empty quotes, while the one-argument routine form has
    // no module field at all.
    struct Case {
        QString header;
        const char* text;
    } cases[] = {
        {MethodHeader("Un_Tools", "TFoo", "Bar"), "Модуль: \"Un_Tools\", Класс: \"TFoo\", Метод: \"Bar\"."},
        {MethodHeader("Un_Tools", "", "_LogQueryStart"),
         "Модуль: \"Un_Tools\", Класс: \"\", Метод: \"_LogQueryStart\"."},
        {RoutineHeader("Un_Tools", "SetAppEnable"), "Модуль: \"Un_Tools\", Подпрограмма: \"SetAppEnable\"."},
        {RoutineHeader("DoFindParentCode_"), "Подпрограмма: \"DoFindParentCode_\"."},
        {CompactHeader("FK_Classes", "TSourceElement", "Read"),
         "Модуль:\"FK_Classes\"; Класс:\"TSourceElement\"; Метод:\"Read\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.header, QString::fromUtf8(c.text));
}

TEST(Exception, ReRaiseChainsTheCaughtText) {
    // Two levels: the inner text and both headers survive in order.
    QString text = caught([] {
        // Each raising call throws a new exception out of its handler, so the outer catch receives
        // the text already located by the inner one and puts its own header in front: Run comes
        // first, then Inner, then the original message.
        try {
            try {
                throw EConvertError(QStringLiteral("'x' is not a valid integer value"));
            } catch (...) { RaiseRoutine("Un_Tools", "Inner"); }
        } catch (...) { RaiseMethod("Un_Main", "TMain", "Run"); }
    });
    EXPECT_EQ(text, QString::fromUtf8("Модуль: \"Un_Main\", Класс: \"TMain\", Метод: \"Run\".\r\nСбой: \r\n"
                                      "Модуль: \"Un_Tools\", Подпрограмма: \"Inner\".\r\nСбой: \r\n"
                                      "'x' is not a valid integer value"));
    // Any std::exception contributes its what() text; the compact form has no full stop.
    text = caught([] {
        try {
            throw std::runtime_error("disk full");
        } catch (...) { RaiseCompact("FK_Definition", "TFKFileData", "Assign"); }
    });
    EXPECT_EQ(text, QString::fromUtf8(
                        "Модуль:\"FK_Definition\"; Класс:\"TFKFileData\"; Метод:\"Assign\"\r\nСбой: \r\ndisk full"));
}

TEST(Exception, RunWrappersPassValuesAndLocateFailures) {
    EXPECT_EQ(RunMethod("Un_Main", "TMain", "Run", [] { return 42; }), 42);
    // This callable returns nothing, unlike the one above that gives 42, so the wrapper has to
    // accept both kinds.
    EXPECT_EQ(caught([] { RunMethod("Un_Main", "TMain", "Run", [] { throw Exception(QStringLiteral("x")); }); }),
              QString::fromUtf8("Модуль: \"Un_Main\", Класс: \"TMain\", Метод: \"Run\".\r\nСбой: \r\nx"));
    EXPECT_EQ(caught([] { RunCompact("U", "C", "M", [] { throw Exception(QStringLiteral("x")); }); }),
              QString::fromUtf8("Модуль:\"U\"; Класс:\"C\"; Метод:\"M\"\r\nСбой: \r\nx"));
}

TEST(Exception, ClassNamesAndWhat) {
    EConvertError e(QStringLiteral("текст"));
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("текст"));
    // Asked through a base reference, the name must still be that of the object's real class.
    const Exception& base = e;
    EXPECT_STREQ(base.ClassName(), "EConvertError");
}

// What an operator reads: every header form with its "Сбой: " line goes, the
// failure texts between and after them stay in order; a header-like line
// that no "Сбой: " line follows is text and stays.
TEST(Exception, WithoutLocationsKeepsOnlyTheFailures) {
    struct Case {
        QString text;
        const char* shown;
    } cases[] = {
        {LocatedText(MethodHeader("Fm_Custom", "TFmCustom", "aExecuteExecute"),
                     LocatedText(RoutineHeader("Un_DorvexGlobalVar", "ProcFScriptCallFunction"),
                                 QStringLiteral("Файл a.xml: строка 1, позиция 1: Документ пуст."))),
         "Файл a.xml: строка 1, позиция 1: Документ пуст."},
        {LocatedText(RoutineHeader("Un_QimExchange", "DofsExecuteByConfigFile"),
                     QStringLiteral("Сбой выполнения скрипта.\r\n") +
                         LocatedText(CompactHeader("FK_Classes", "TSourceElement", "Read"),
                                     LocatedText(RoutineHeader("Inner_"), QStringLiteral("нет файла\r\nвторая строка")))),
         "Сбой выполнения скрипта.\r\nнет файла\r\nвторая строка"},
        {QStringLiteral("Модуль: \"U\", Подпрограмма: \"R\".\nпросто текст\nСбой:\nвсё"),
         "Модуль: \"U\", Подпрограмма: \"R\".\r\nпросто текст\r\nСбой:\r\nвсё"},
        {QStringLiteral("одна строка без заголовков"), "одна строка без заголовков"},
        {QString(), ""},
    };
    // The third case goes in with bare "\n" breaks and comes out with "\r\n", so line ends are
    // made uniform even where no header is removed. In the second, "Сбой выполнения скрипта."
    // stays although it begins with the marker's word.
    for (const Case& c : cases) EXPECT_EQ(WithoutLocations(c.text), QString::fromUtf8(c.shown)) << c.text.toStdString();
}
