// Objects freed inside their own events: the object, its adapter and the code that fired the event
// outlive the handler, and the object is deleted once that code has returned.
#include "script/fsScript.h"

#include "TestUtil.h"

#include <QObject>
#include <gtest/gtest.h>
#include <functional>

using namespace fs;

namespace {

int gAlive = 0;

// Fires its events and goes on using itself afterwards, as host code does.
class Ticker : public QObject {
public:
    Ticker() { ++gAlive; }
    ~Ticker() override { --gAlive; }
    std::function<void()> OnTick;
    QString Tick() {
        const auto handler = OnTick;
        if (handler) handler();
        return objectName(); // after the handler: the object must still be there
    }
    QString Rename(const QString& name) {
        setObjectName(name); // objectNameChanged runs the handler
        return objectName();
    }
};

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        TfsScript* g = fsGlobalUnit();
        g->AddedBy = &owner;
        TfsClassVariable* c = g->AddClass(QStringLiteral("TTicker"), QStringLiteral("TObject"));
        c->AddEvent(QStringLiteral("OnTick"), NotifyEventFactory([](const Variant& o, std::function<void()> fire) {
                        if (auto* t = static_cast<Ticker*>(ObjectQObject(o))) t->OnTick = std::move(fire);
                    }));
        c->AddEvent(QStringLiteral("OnRename"), SignalEventFactory("objectNameChanged(QString)"));
        c->AddMethod(QStringLiteral("function Tick: String"),
                     [](const Variant& o, TfsClassVariable*, const QString&, TfsParams&) {
                         return Variant(static_cast<Ticker*>(ObjectQObject(o))->Tick());
                     });
        c->AddMethod(QStringLiteral("function Rename(S: String): String"),
                     [](const Variant& o, TfsClassVariable*, const QString&, TfsParams& p) {
                         return Variant(static_cast<Ticker*>(ObjectQObject(o))->Rename(rtl::VarToStr(p[0])));
                     });
        g->AddMethod(QStringLiteral("function NewTicker(Name: String): TTicker"),
                     [](const Variant&, TfsClassVariable*, const QString&, TfsParams& p) {
                         auto* t = new Ticker;
                         t->setObjectName(rtl::VarToStr(p[0]));
                         return MakeObject(t, QStringLiteral("TTicker"));
                     });
        g->AddMethod(QStringLiteral("function Alive: Integer"),
                     [](const Variant&, TfsClassVariable*, const QString&, TfsParams&) { return Variant(gAlive); });
        g->AddedBy = nullptr;
    }
    void TearDown() override { fsGlobalUnit()->RemoveItems(&owner); }
    int owner = 0;
};

} // namespace

// The handler frees the object that fired it (through its notify event or its Qt signal), or
// reassigns or clears that event: the firing code returns into a live object, the script goes
// on, and the object is gone by the next statement.
TEST_F(Events, AnObjectFreedInItsOwnEventLivesUntilTheEventReturns) {
    TfsScript s(fsGlobalUnit());
    QStringList log;
    addLog(s, log);
    s.Lines = QStringLiteral(
                  "var T: TTicker;\n"
                  "procedure FreeIt(Sender: TObject); begin Log('in ' + IntToStr(Alive)); T.Free; end;\n"
                  "procedure FreeOnRename(Sender: TObject; NewName: String); begin T.Free; end;\n"
                  "procedure Second(Sender: TObject); begin Log('second'); end;\n"
                  "procedure Reassign(Sender: TObject); begin Log('first'); T.OnTick := @Second; end;\n"
                  "procedure Clear(Sender: TObject); begin Log('cleared'); T.OnTick := nil; end;\n"
                  "begin\n"
                  "  T := NewTicker('a');\n"
                  "  T.OnTick := @FreeIt;\n"
                  "  Log(T.Tick);\n"
                  "  Log('after ' + IntToStr(Alive));\n"
                  "  T := NewTicker('b');\n"
                  "  T.OnRename := @FreeOnRename;\n"
                  "  Log(T.Rename('c'));\n"
                  "  Log('after ' + IntToStr(Alive));\n"
                  "  T := NewTicker('d');\n"
                  "  T.OnTick := @Reassign;\n"
                  "  T.Tick;\n"
                  "  T.Tick;\n"
                  "  T.OnTick := @Clear;\n"
                  "  T.Tick;\n"
                  "  T.Tick;\n"
                  "  T.Free;\n"
                  "  T := NewTicker('e');\n"
                  "  T.OnTick := @FreeIt;\n"
                  "  T.Tick;\n"
                  "end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorPos.toStdString() << " " << s.ErrorMsg.toStdString();
    s.Execute();
    EXPECT_EQ(s.ErrorMsg, QString());
    EXPECT_EQ(log, (QStringList{"in 1", "a", "after 0", "c", "after 0", "first", "second", "cleared", "in 1"}));
    EXPECT_EQ(gAlive, 0); // the last one, freed in the run's last statement, went with the run's end
}
