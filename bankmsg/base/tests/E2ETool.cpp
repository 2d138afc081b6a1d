// Two-process exchange for the tests:
//   paxel_e2e send <key folder> <file>     builds, signs, wraps and writes a packet
//   paxel_e2e receive <key folder> <file>  reads, verifies, unwraps and prints it
// Both print the messages field by field on stdout; failures go to stderr
// with exit code 2.
#include "EDBase.h"
#include "Envelope.h"
#include "Packet.h"
#include "TestED.h"
#include "TestKeys.h"

#include "rtl/DateUtils.h"

#include <cstdio>

using namespace paxel;

namespace {

// Runs one side of an exchange per process: main applies the settings, then calls send or receive.
// The two sides share only the file, so both go through the same settings() first; a reader whose
// compression switch differs from the writer's fails. send works from the inside out, from
// messages to packet to signature envelope to transport envelope, and receive opens the layers in
// reverse. Both end in dump, so equal output means that the packet and its messages came through
// unchanged.
void settings() {
    SetFormatVer(QStringLiteral("2.6.0"));
    SetNSType(nstEd, QStringLiteral("ed"));
    G().OIDSignZK = QString::fromLatin1(test::kOidZK);
    G().OIDSignKA = QString::fromLatin1(test::kOidKA);
    G().OIDEncrypt = QString::fromLatin1(test::kOidEnc);
    G().EnvelopeCompessed = true;
    G().EnvelopeCrypted = true;
}

QString dump(TPacketEPD& p) {
    QString out = QStringLiteral("packet %1 %2 %3 n=%4 sum=%5\n")
                      .arg(p.FEDNo)
                      .arg(FormatXMLDate(p.FEDDate), p.FEDAuthor)
                      .arg(p.FEDQuantity)
                      .arg(p.FSum.Raw);
    for (int i = 0; i < p.Count(); ++i) {
        // The packet hands out base pointers; a message of another class stops the dump, so
        // nothing is left out of the comparison in silence.
        auto* ed = dynamic_cast<test::TTestED101*>(p.ED(i).get());
        if (!ed) throw EPaxelError(QStringLiteral("unexpected message kind"));
        out += QStringLiteral("ed %1 %2 %3 %4 sum=%5 [%6]\n")
                   .arg(ElementName(ed->FEDType))
                   .arg(ed->FEDNo)
                   .arg(FormatXMLDate(ed->FEDDate), ed->FEDAuthor)
                   .arg(ed->FSum.Raw)
                   .arg(ed->FPurpose);
    }
    return out;
}

int send(const QString& keys, const QString& file) {
    test::UseKeyFolder(keys);
    // Each message in the packet gets its own signature, rather than one for the whole packet.
    G().SignType = stED;
    auto packet = CreateAs<TPacketEPD>(QStringLiteral("PacketEPD"));
    packet->FEDNo = 77;
    packet->FEDDate = rtl::EncodeDate(2026, 12, 14);
    packet->FEDAuthor = QStringLiteral("4525000000");
    packet->FSystemCode = QStringLiteral("01");
    // Between them the texts hold Cyrillic letters, the number sign, both kinds of quotes and the
    // characters XML must escape.
    const char* purposes[] = {"Оплата по счёту №1 от 01.12.2026", "Налог & сбор <НДС>", "\"кавычки\" и 'апострофы'"};
    for (int i = 0; i < 3; ++i) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        ed->FEDNo = 100 + i;
        ed->FEDDate = packet->FEDDate;
        ed->FEDAuthor = packet->FEDAuthor;
        // Raw counts ten-thousandths, so kopecks are multiplied by 100: for i = 1, 10050 + 1001 =
        // 11051 kopecks gives 1105100, that is 110.51.
        ed->FSum = rtl::Currency::FromRaw((10050 + i * 1001) * 100LL);
        ed->FPurpose = QString::fromUtf8(purposes[i]);
        packet->addED(EDPtr(ed.get()));
    }
    // The order matters: signing needs the built text and writes the signatures into it, and the
    // envelope takes that text over, so the packet has to be signed before sig->makeXML.
    packet->makeXML();
    packet->Sign();
    auto sig = packet->makeSigEnvelope();
    sig->makeXML();
    sig->Sign();
    auto env = dynamic_cast<TSigEnvelope*>(sig.get())->makeEnvelope();
    auto mi = env->MessageInfo();
    mi->FSendTo = QStringLiteral("uic-receiver");
    mi->FSendFrom = QStringLiteral("uic-sender");
    mi->FMessageID = QStringLiteral("m-1");
    mi->FMessageType = 1;
    mi->FAckRequest = true;
    env->makeXML();
    env->SaveToFile(file);
    fputs(dump(*packet).toUtf8().constData(), stdout);
    return 0;
}

int receive(const QString& keys, const QString& file) {
    test::UseKeyFolder(keys);
    // The probe's own class does not matter: LoadFromFile picks the class of the result by the
    // root element of the file.
    auto probe = CreateByCoClass(QStringLiteral("EDRefID"));
    EDPtr obj = probe->LoadFromFile(file);
    auto* env = dynamic_cast<TEnvelope*>(obj.get());
    if (!env) throw EPaxelError(QStringLiteral("not an envelope"));
    auto sig = env->Get_SigEnvelope();
    // Verify has to come first, because Get_EDObject refuses to hand out content that has not been
    // verified.
    sig->Verify();
    // The raw pointer holds no reference, so sig has to stay alive as long as packet is used.
    auto* packet = dynamic_cast<TPacketEPD*>(sig->Get_EDObject().get());
    if (!packet) throw EPaxelError(QStringLiteral("not a payment packet"));
    // The messages carry signatures of their own, apart from the envelope's, so they are checked
    // separately.
    packet->Verify();
    if (env->FMessageInfo->FSendTo != QLatin1String("uic-receiver") || !env->FMessageInfo->FAckRequest)
        throw EPaxelError(QStringLiteral("header block lost"));
    fputs(dump(*packet).toUtf8().constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: paxel_e2e send|receive <key folder> <file>\n", stderr);
        return 1;
    }
    try {
        settings();
        const QString mode = QString::fromLocal8Bit(argv[1]);
        const QString keys = QString::fromLocal8Bit(argv[2]);
        const QString file = QString::fromLocal8Bit(argv[3]);
        return mode == QLatin1String("send") ? send(keys, file) : receive(keys, file);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
