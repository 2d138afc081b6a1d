// Clipboard transfer of a parameter and of a whole configuration through
// the GUI clipboard (Qt offscreen).
#include <QGuiApplication>

#include "TestUtil.h"
#include "config/ExchConfigClasses.h"
#include "config/NClipboard.h"

using namespace dorvex;
using namespace dorvex::test;

namespace {

// Walks both trees in step, a being the source and b the pasted copy. The value is the one field
// not compared: b must hold an empty one whatever a holds.
void ExpectSameStructure(const TCfgItem* a, const TCfgItem* b) {
    EXPECT_EQ(a->Caption(), b->Caption());
    EXPECT_EQ(a->Note(), b->Note());
    EXPECT_EQ(a->Id(), b->Id());
    EXPECT_EQ(a->ItemType(), b->ItemType());
    EXPECT_EQ(b->Value(), QString());
    // ASSERT leaves the current call when the counts differ, so the loop below does not index past
    // the shorter list.
    ASSERT_EQ(a->ParameterCount(), b->ParameterCount());
    for (int i = 0; i < a->ParameterCount(); ++i) {
        EXPECT_EQ(a->Parameter(i)->Name, b->Parameter(i)->Name);
        EXPECT_EQ(a->Parameter(i)->Value, b->Parameter(i)->Value);
    }
    ASSERT_EQ(a->Items()->Count(), b->Items()->Count());
    for (int i = 0; i < a->Items()->Count(); ++i) ExpectSameStructure(a->Items()->GetItem(i), b->Items()->GetItem(i));
}

} // namespace

TEST(ConfigClipboard, ItemAndConfigThroughTheClipboard) {
    int argc = 1;
    char name[] = "test_config_clipboard";
    char* argv[] = {name, nullptr};
    // QClipboard needs a living QGuiApplication, so it is created before the first copy and lasts
    // until the test ends.
    QGuiApplication app(argc, argv);

    TConfig a;
    a.LoadFromFile(DataPath("corpus/written.cfg"));
    TConfig b;
    b.LoadFromFile(DataPath("corpus/deep.cfg"));
    TCfgItem* grp = a.ItemOfCaptionOrID("Grp");
    // Set on the group and on its first child, so that the empty value expected in the copy cannot
    // simply come from an empty source.
    grp->SetValue("значение");
    grp->Items()->GetItem(0)->SetValue("тоже");

    CopyCfgItemToClipboard(*grp);
    EXPECT_TRUE(TNClipboard::AsText().startsWith(QStringLiteral("QimExchange_Clone_CfgItem\r\nitem=start\r\n")));
    EXPECT_EQ(ClipboardCfgKind(), TCfgClipKind::Item);
    std::unique_ptr<TCfgItem> pasted = PasteCfgItemFromClipboard();
    ASSERT_TRUE(pasted);
    // The raw pointer is taken first, because the move into b leaves pasted empty.
    TCfgItem* p = pasted.get();
    b.Items()->Add(std::move(pasted));
    ExpectSameStructure(grp, p);
    EXPECT_EQ(b.ItemOfCaption("Скрипт правки")->ItemType(), ciScript);
    // 25 characters of "QimExchange_Clone_CfgItem" plus CR LF make 27; the configuration head is
    // one letter shorter. The mid(27) below relies on this length to cut the head off.
    EXPECT_EQ(kCloneCfgItemHead.size(), 27);
    EXPECT_EQ(kCloneConfigHead.size(), 26);

    // Whole configuration: values travel too.
    CopyConfigToClipboard(a);
    EXPECT_EQ(ClipboardCfgKind(), TCfgClipKind::Config);
    std::unique_ptr<TConfig> whole = PasteConfigFromClipboard();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetXml(), a.GetXml());
    EXPECT_EQ(whole->ItemOfCaptionOrID("Grp")->Value(), QStringLiteral("значение"));

    // Texts that are no transfer.
    const QString item = CfgItemClipText(*grp);
    // One change each to a good item text: something before the head, a bare LF after it, the
    // closing "item=end" cut off; the last is unrelated text.
    const QString refused[] = {
        QStringLiteral(" ") + item,
        QStringLiteral("\r\n") + item,
        QStringLiteral("QimExchange_Clone_CfgItem\n") + item.mid(27),
        item.left(item.size() - QStringLiteral("\r\nitem=end").size()),
        QStringLiteral("просто текст"),
    };
    for (const QString& text : refused) {
        TNClipboard::SetAsText(text);
        EXPECT_EQ(PasteCfgItemFromClipboard(), nullptr) << text.left(40).toStdString();
        EXPECT_EQ(PasteConfigFromClipboard(), nullptr);
    }
    // With a correct head the text counts as a transfer, so broken XML after it throws, where the
    // refused texts above give null.
    TNClipboard::SetAsText(kCloneConfigHead + "<ROOT><NODE");
    EXPECT_THROW(PasteConfigFromClipboard(), std::exception);
}
