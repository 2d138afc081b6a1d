#pragma once
// A line-oriented parser of topics and properties. It knows nothing of what
// the properties mean: the owner reacts through the events or by deriving.
//
//   name=value            a property (value exactly as written)
//   name>  ... lines ... .   a block property, closed by a line "."
//   OBJECT name ... END   an object topic
//   [name]                a section, ended by the next section line
//   other ... END         a bare topic
//   ; comment, empty lines
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace dorvex {

class TStringPropertyParser;

using TEventPropertyParserProperty =
    std::function<void(TStringPropertyParser* sender, const QString& name, const QString& value)>;
using TEventPropertyParserTopic = std::function<void(TStringPropertyParser* sender, const QString& topic)>;

// One saved set of the three events (one per open topic).
class TStringPropertyParserDelivery {
public:
    TEventPropertyParserProperty OnProperty;
    TEventPropertyParserTopic OnTopicStart;
    TEventPropertyParserTopic OnTopicEnd;
};

class TStringPropertyParser {
public:
    explicit TStringPropertyParser(const QStringList* lines);
    virtual ~TStringPropertyParser();
    TStringPropertyParser(const TStringPropertyParser&) = delete;
    TStringPropertyParser& operator=(const TStringPropertyParser&) = delete;

    virtual void Clear();
    void Parse();
    // Only from within a property handler: parses the lines after the
    // property as a nested topic ended by "END" and moves past them.
    void ParseTopic(const QString& topic);

    const QStringList* Lines() const { return FLines; }
    void SetLines(const QStringList* lines) { FLines = lines; }
    int CurrentIndex() const { return FCurrentIndex; }
    void SetCurrentIndex(int index) { FCurrentIndex = index; }
    int DeliveryCount() const { return static_cast<int>(FDeliveries.size()); }

    TEventPropertyParserProperty OnProperty;
    TEventPropertyParserTopic OnTopicStart;
    TEventPropertyParserTopic OnTopicEnd;

protected:
    virtual void DoTopicStart(const QString& topic);
    virtual void DoTopicEnd(const QString& topic);
    virtual void DoPropertyParse(const QString& name, const QString& value);

private:
    enum class TLevel { Top, Object, Bare, Nested, Section };
    void DoParse(TLevel level);
    void DoTopic(const QString& topic, TLevel level);
    void DoProperty(const QString& name, const QString& value);
    void DoPushDelivery();
    void DoPopDelivery();

    const QStringList* FLines = nullptr;
    int FCurrentIndex = -1;
    int FIndex = 0;
    std::vector<std::unique_ptr<TStringPropertyParserDelivery>> FDeliveries;
};

} // namespace dorvex
