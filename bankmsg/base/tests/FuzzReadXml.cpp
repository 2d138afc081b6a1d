// readXML of packets and envelopes on arbitrary input: a clear error or a
// result, never a crash. The first byte picks the class and the switches.
#include "EDBase.h"
#include "EDModule.h"
#include "Envelope.h"
#include "Packet.h"

#include <cstdint>
#include <cstddef>

using namespace paxel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const classes[] = {"PacketEPD", "PacketESID", "SigEnvelope", "Envelope"};
    const uint8_t pick = data[0];
    G().EnvelopeCompessed = (pick & 4) != 0;
    G().EnvelopeCrypted = false;
    if (pick & 8)
        SetNSType(nstEd, QStringLiteral("ed"));
    else
        SetNSType(nstEd, QString());
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    try {
        XmlDocPtr doc = xml::ParseBytes(bytes);
        EDPtr obj = CreateByCoClass(QLatin1String(classes[pick & 3]));
        obj->readXML(xml::Root(doc.get()));
        obj->makeXML();
    } catch (const std::exception&) {}
    return 0;
}
