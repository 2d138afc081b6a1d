// readXML of every class of the module (messages, blocks, packets,
// envelopes) on arbitrary input: a clear error or a result, never a crash.
// The first byte sets the switches (the format version among them), the
// second picks the class; a root that names a message is also read by that
// message's class (as a file is loaded), and the input is loaded as a file
// (a packet is read as a stream).
#include "EDBase.h"
#include "EDModule.h"
#include "Packet.h"

#include <QDir>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>

using namespace paxel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const auto& factories = Module().Factories();
    const auto& factory = factories[data[1] % factories.size()];
    G().EnvelopeCompessed = (flags & 1) != 0;
    G().EnvelopeCrypted = false;
    SetNSType(nstEd, (flags & 2) ? QStringLiteral("ed") : QString());
    // The classes' own layouts and both albums (whose readers refuse what
    // the albums require and the file lacks).
    static const char* const versions[] = {"1.1.3", "2.6.0", "2017.4.2", "2021.1.0"};
    SetFormatVer(QLatin1String(versions[(flags >> 2) & 3]));
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), int(size - 2));
    try {
        XmlDocPtr doc = xml::ParseBytes(bytes);
        olecom::ComPtr<olecom::ComObject> obj = factory->CreateInstance();
        auto* ed = static_cast<TEDBase*>(obj.get());
        ed->readXML(xml::Root(doc.get()));
        ed->makeXML();
    } catch (const std::exception&) {}
    try {
        XmlDocPtr doc = xml::ParseBytes(bytes);
        const QString coClass = StandaloneCoClass(EDTypeByNodeName(xml::QName(xml::Root(doc.get()))));
        if (coClass.isEmpty()) return 0;
        EDPtr ed = CreateByCoClass(coClass);
        ed->readXML(xml::Root(doc.get()));
        ed->makeXML();
        ed->readXML(xml::Root(doc.get())); // lists append, or are replaced
        ed->makeXML();
    } catch (const std::exception&) {}
    // As a file: a packet is read one ED at a time, and when that and the
    // tree both succeed they give the same text and the same EDs. The file
    // is this input's own and goes with it (a fixed name stayed behind in
    // the temporary folder, and one another user had left was not writable).
    QTemporaryFile f(QDir::tempPath() + QStringLiteral("/fuzz_paxel_XXXXXX.xml"));
    if (!f.open() || f.write(bytes) != bytes.size() || !f.flush()) return 0;
    const QString path = f.fileName();
    EDPtr streamed;
    try {
        streamed = CreateByCoClass(QStringLiteral("ED101"))->LoadFromFile(path);
        streamed->makeXML();
    } catch (const std::exception&) { streamed = EDPtr(); }
    auto* packet = dynamic_cast<TPacket*>(streamed.get());
    if (!packet) return 0;
    try {
        XmlDocPtr doc = xml::ParseBytes(bytes);
        EDPtr tree = CreateByCoClass(StandaloneCoClass(EDTypeByNodeName(xml::QName(xml::Root(doc.get())))));
        tree->readXML(xml::Root(doc.get()));
        tree->makeXML();
        auto* other = dynamic_cast<TPacket*>(tree.get());
        if (!other || other->Count() != packet->Count() || other->FXMLText != packet->FXMLText) std::abort();
    } catch (const std::exception&) {}
    return 0;
}
