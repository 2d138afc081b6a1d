/*
 * Reads a list of text lines as nested topics and properties and reports them through three
 * replaceable events. Parse walks the lines; a property handler may call ParseTopic to take the
 * lines that follow as a topic of its own. The events are saved before a topic starts and restored
 * before its end is reported, so handlers set for a topic last only inside it. FIndex is the next
 * line to read; FCurrentIndex carries that position into a property handler and back.
 */
#include "PropertyParser.h"

#include "ConfigErrors.h"

#include "rtl/Exception.h"

namespace dorvex {

namespace {
const char kUnit[] = "PropertyParser";
const char kClass[] = "TStringPropertyParser";

// Leading blanks and control characters go, as the platform's TrimLeft does.
QString TrimLeft(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i).unicode() <= ' ') ++i;
    return s.mid(i);
}
} // namespace

// The list is not copied: it must outlive the parser and stay unchanged during a run. With null,
// Parse reports nothing.
TStringPropertyParser::TStringPropertyParser(const QStringList* lines) : FLines(lines) {
    try {
        Clear();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "Create"); }
}

TStringPropertyParser::~TStringPropertyParser() = default;

void TStringPropertyParser::Clear() {
    try {
        FDeliveries.clear();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "Clear"); }
}

void TStringPropertyParser::Parse() {
    try {
        Clear();
        // A run ended by an exception may have left a position here, which would let ParseTopic
        // through outside a property handler.
        FCurrentIndex = -1;
        FIndex = 0;
        if (FLines) DoParse(TLevel::Top);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "Parse"); }
}

void TStringPropertyParser::ParseTopic(const QString& topic) {
    try {
        if (FCurrentIndex < 0) RaiseError(QStringLiteral("Нельзя вызывать ParseTopic не из разбора свойства."));
        FIndex = FCurrentIndex;
        DoTopic(topic, TLevel::Nested);
        // Properties inside the topic reset FCurrentIndex to -1, so it is set again; DoProperty
        // then resumes behind the topic.
        FCurrentIndex = FIndex;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "ParseTopic"); }
}

void TStringPropertyParser::DoTopicStart(const QString& topic) {
    try {
        // A copy: the handler may replace the events while it runs.
        if (TEventPropertyParserTopic handler = OnTopicStart) handler(this, topic);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoTopicStart"); }
}

void TStringPropertyParser::DoTopicEnd(const QString& topic) {
    try {
        if (TEventPropertyParserTopic handler = OnTopicEnd) handler(this, topic);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoTopicEnd"); }
}

void TStringPropertyParser::DoPropertyParse(const QString& name, const QString& value) {
    try {
        if (TEventPropertyParserProperty handler = OnProperty) handler(this, name, value);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoPropertyParse"); }
}

void TStringPropertyParser::DoPushDelivery() {
    try {
        auto d = std::make_unique<TStringPropertyParserDelivery>();
        d->OnProperty = OnProperty;
        d->OnTopicStart = OnTopicStart;
        d->OnTopicEnd = OnTopicEnd;
        FDeliveries.push_back(std::move(d));
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoPushDelivery"); }
}

void TStringPropertyParser::DoPopDelivery() {
    try {
        if (FDeliveries.empty()) RaiseError(QStringLiteral("Проблема стека обработчиков событий"));
        std::unique_ptr<TStringPropertyParserDelivery> d = std::move(FDeliveries.back());
        FDeliveries.pop_back();
        OnProperty = d->OnProperty;
        OnTopicStart = d->OnTopicStart;
        OnTopicEnd = d->OnTopicEnd;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoPopDelivery"); }
}

void TStringPropertyParser::DoTopic(const QString& topic, TLevel level) {
    try {
        // Saving comes before the start event, whose handler may install events for the inside;
        // restoring comes before the end event, which thus goes to the outer handlers.
        DoPushDelivery();
        DoTopicStart(topic);
        DoParse(level);
        DoPopDelivery();
        DoTopicEnd(topic);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoTopic"); }
}

void TStringPropertyParser::DoProperty(const QString& name, const QString& value) {
    try {
        FCurrentIndex = FIndex;
        DoPropertyParse(name, value);
        FIndex = FCurrentIndex;
        FCurrentIndex = -1;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoProperty"); }
}

// The topics a run of lines opens are kept in a list of their own, not in nested calls: a file
// of any number of nested topics (a change script of many thousands of plain lines, each one a
// bare topic) is parsed in the same small stack.
void TStringPropertyParser::DoParse(TLevel level) {
    try {
        struct TOpen {
            QString topic;
            TLevel outer; // the level the topic was opened at
        };
        std::vector<TOpen> open;
        TLevel current = level;
        const auto openTopic = [&](const QString& topic, TLevel inner) {
            DoPushDelivery();
            DoTopicStart(topic);
            open.push_back({topic, current});
            current = inner;
        };
        const auto closeTopic = [&] {
            const TOpen done = std::move(open.back());
            open.pop_back();
            current = done.outer;
            DoPopDelivery();
            DoTopicEnd(done.topic);
        };
        const QStringList& lines = *FLines;
        for (;;) {
            // At the end of the lines the topics still open are closed one per turn, innermost
            // first.
            if (FIndex >= lines.size()) {
                if (open.empty()) return;
                closeTopic();
                continue;
            }
            const QString line = TrimLeft(lines.at(FIndex++));
            if (line.isEmpty() || line.startsWith(u';')) continue;
            // '=' is tested before '>' and the keywords: " Caption = A b" gives CAPTION with the
            // value " A b", and "object X=1" is a property.
            const qsizetype eq = line.indexOf(u'=');
            if (eq >= 0) {
                DoProperty(line.left(eq).trimmed().toUpper(), line.mid(eq + 1));
                continue;
            }
            const qsizetype gt = line.indexOf(u'>');
            if (gt >= 0) {
                const QString name = line.left(gt).trimmed().toUpper();
                QStringList block;
                while (FIndex < lines.size()) {
                    const QString& l = lines.at(FIndex++);
                    // Only a line that is exactly "." ends the block; one with blanks around it is
                    // content. Without it the block runs to the last line.
                    if (l == QLatin1String(".")) break;
                    block.append(l);
                }
                DoProperty(name, block.join(QStringLiteral("\r\n")));
                continue;
            }
            const QString s = line.trimmed().toUpper();
            if (s.startsWith(QLatin1String("OBJECT"))) {
                openTopic(s.mid(6).trimmed(), TLevel::Object);
            } else if (s.startsWith(QLatin1String("END"))) {
                // At the top level and in a section END is passed over. With no topic open in this
                // run, it ends the run and control returns to DoTopic.
                if (current == TLevel::Object || current == TLevel::Bare || current == TLevel::Nested) {
                    if (open.empty()) return;
                    closeTopic();
                }
            } else if (s.startsWith(u'[') && s.endsWith(u']')) {
                if (current == TLevel::Section) {
                    // Sections do not nest directly: for "[A]", "[B]" the second header is stepped
                    // back over, A closes, and the same line is read again at the outer level,
                    // where it opens B.
                    --FIndex; // the level above opens the next section
                    if (open.empty()) return;
                    closeTopic();
                    continue;
                }
                openTopic(s.mid(1, s.size() - 2).trimmed(), TLevel::Section);
            } else {
                // The whole line is the topic name: "a", "b", "end" opens A, then B inside it, and
                // closes B.
                openTopic(s, TLevel::Bare);
            }
        }
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, "DoParse"); }
}

} // namespace dorvex
