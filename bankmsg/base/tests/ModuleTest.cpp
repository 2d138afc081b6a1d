// The module as scripts reach it: registered, loaded by ProgID, used by name.
#include "olecom/OleCom.h"
#include "registry/Registry.h"

#include <gtest/gtest.h>

using namespace olecom;
using rtl::Variant;

TEST(PaxelModule, ObjectsByProgIdAndMembersByName) {
    ASSERT_EQ(RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)), S_OK_);
    registry::TRegistry reg;
    EXPECT_TRUE(reg.KeyExists("Software\\Classes\\Paxel.PacketEPD\\CLSID"));
    EXPECT_TRUE(reg.KeyExists("Software\\Classes\\Paxel.Envelope\\CLSID"));

    ComPtr<ComObject> packet = CreateOleObject("Paxel.PacketEPD");
    EXPECT_TRUE(packet->Supports("IPacket"));
    EXPECT_TRUE(packet->Supports("IEDBase"));
    EXPECT_EQ(GetProperty(packet.get(), "EDType").ToInteger(), 25);
    PutProperty(packet.get(), "EDNo", Variant(12));
    PutProperty(packet.get(), "EDAuthor", Variant(QStringLiteral("4525000000")));
    PutProperty(packet.get(), "NSType", Variant(QStringLiteral("ed")), {Variant(0)});
    Variant root = CallMethod(packet.get(), "makeXML");
    EXPECT_EQ(rtl::VarToStr(GetProperty(root.ToDispatch(), "nodeName")), "ed:PacketEPD");
    EXPECT_EQ(rtl::VarToStr(GetProperty(packet.get(), "XMLText")),
              "<ed:PacketEPD xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"12\" EDAuthor=\"4525000000\"/>");

    // Objects of the module talk to each other through what scripts pass.
    ComPtr<ComObject> other = CreateOleObject("Paxel.PacketEPD");
    CallMethod(other.get(), "readXML", {root});
    EXPECT_EQ(GetProperty(other.get(), "EDNo").ToInteger(), 12);
    // The element is an element of the XML DOM, and a DOM element a script
    // built goes in as well (the DOM classes come with the module's libraries).
    EXPECT_EQ(rtl::VarToStr(CallMethod(root.ToDispatch(), "getAttribute", {Variant("EDAuthor")})), "4525000000");
    ComPtr<ComObject> doc = CreateOleObject("Msxml2.DOMDocument");
    EXPECT_TRUE(
        CallMethod(doc.get(), "loadXML",
                   {Variant("<ed:PacketEPD xmlns:ed=\"urn:cbr-ru:ed:v1.1\" EDNo=\"7\" EDAuthor=\"4525000000\"/>")})
            .ToBoolean());
    CallMethod(other.get(), "readXML", {GetProperty(doc.get(), "documentElement")});
    EXPECT_EQ(GetProperty(other.get(), "EDNo").ToInteger(), 7);
    ComPtr<ComObject> info = CreateOleObject("Paxel.MessageInfo");
    PutProperty(info.get(), "SendTo", Variant(QStringLiteral("uic")));
    EXPECT_EQ(rtl::VarToStr(GetProperty(info.get(), "sendto")), "uic");

    try {
        CallMethod(packet.get(), "addEDType", {Variant(39)});
        FAIL();
    } catch (const EOleError& e) {
        EXPECT_EQ(e.Message(), "В пакеты нельзя вставлять класс документов: MessageInfo");
        EXPECT_EQ(e.Source(), "Paxel.PacketEPD");
        EXPECT_EQ(rtl::VarToStr(GetProperty(packet.get(), "ErrorMessage")), e.Message());
    }
    ASSERT_EQ(UnregisterServerLibrary(QStringLiteral(PAXEL_MODULE)), S_OK_);
    EXPECT_FALSE(reg.KeyExists("Software\\Classes\\Paxel.PacketEPD"));
}
