// Throughput of the message objects against bare libxml2 (same run).
//   bench_bankmsg [messages] [rounds]   (default 100000, 3)
// Each round builds and serialises the messages, then parses and reads them
// back, once through the ED101 objects and once with bare libxml2 calls that
// build and read the very same document (checked byte for byte); the two
// sides alternate and the medians of the rounds are compared, each way
// (target: at least 0.5 of the bare throughput in both directions).
#include "EDBase.h"
#include "Packet.h"
#include "TestED.h"
#include "TestKeys.h"
#include "bench/BenchTiming.h"

#include "rtl/DateUtils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace paxel;

namespace {

// Volatile makes each store count as used, so the compiler can't drop the conversions in bareRead
// whose results go only here and not into the checksum.
volatile double sink = 0;

const char* kPurpose = "Оплата по счёту №%1 от 01.12.2026, НДС не облагается";
const char* kPayer = "ООО \"Ромашка\"";

// The values of message i, as both sides write them.
struct Values {
    int no;
    // FromRaw takes ten-thousandths, so oursBuild multiplies this by 100, while bareBuild writes
    // the number as it stands.
    long long kopecks;
    int day; // day of December 2026
    QByteArray purpose;
};
// For i = 30 this gives number 31, sum 100030 and day 1 + 30 % 28 = 3. The day stays within 1 to
// 28, so it is valid in the month and fits two digits.
Values valuesOf(int i) { return {i + 1, 100000 + i, 1 + i % 28, QString::fromUtf8(kPurpose).arg(i).toUtf8()}; }

TDateTime dec(int day) { return rtl::EncodeDate(2026, 12, day); }

// ---- through the objects -------------------------------------------------------------

void oursBuild(int n, std::vector<QString>& texts) {
    // Clearing keeps the vector's capacity, so rounds after the first don't pay for growing it
    // again; bareBuild does the same.
    texts.clear();
    for (int i = 0; i < n; ++i) {
        // The values are made inside the timed loop on both sides, so their cost weighs equally on
        // each.
        const Values v = valuesOf(i);
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        ed->FEDNo = v.no;
        ed->FEDDate = dec(v.day);
        ed->FEDAuthor = QStringLiteral("4525000000");
        ed->FPaytKind = 1;
        // For message 0, 100000 * 100 gives a raw 10000000, which oursRead divides by 10000 to get
        // 1000 whole units.
        ed->FSum = rtl::Currency::FromRaw(v.kopecks * 100);
        ed->FPriority = 5;
        ed->FReceiptDate = dec(v.day);
        // TransKind is not assigned here, yet bareBuild writes it as "01"; the byte comparison in
        // main passes only if the object supplies that same value itself.
        ed->FSystemCode = QStringLiteral("02");
        auto acc = BlockOf<TAccDocRefID>(ed.get(), QStringLiteral("AccDoc"));
        acc->FAccDocNo = QString::number(v.no);
        acc->FAccDocDate = dec(v.day);
        auto payer = BlockOf<TCustomerRU>(ed.get(), QStringLiteral("Payer"));
        payer->FPersonalAcc = QStringLiteral("40702810000000000001");
        payer->FINN = QStringLiteral("7700000001");
        payer->FName = QString::fromUtf8(kPayer);
        // The bank block is asked of the payer, not of the message, to match the nesting bareBuild
        // gives it.
        BlockOf<TBankRU>(payer.get(), QStringLiteral("Bank"))->FBIC = QStringLiteral("044525000");
        ed->FPurpose = QString::fromUtf8(v.purpose);
        // Must come after the last field is set and before FXMLText is taken on the next line.
        ed->makeXML();
        texts.push_back(ed->FXMLText);
    }
}

// Returns a checksum that main compares with bareRead's, so a field added to one sum has to be
// added to the other in the same units.
long oursRead(const std::vector<QString>& texts) {
    long check = 0;
    for (const QString& t : texts) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        XmlElem e = ParseToElem(t);
        ed->readXML(e.node);
        check += ed->FEDNo + long(ed->FSum.Raw / 10000) + ed->FPurpose.size() +
                 BlockOf<TCustomerRU>(ed.get(), QStringLiteral("Payer"))->FName.size();
    }
    return check;
}

// ---- bare libxml2 ------------------------------------------------------------------------

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Attributes and children are serialised in the order they are added, so the order of calls here
// is part of the byte-for-byte match and can't be rearranged freely.
void bareBuild(int n, std::vector<QByteArray>& texts) {
    texts.clear();
    char date[16];
    // One output buffer, emptied for each document (as the objects do).
    xmlBufferPtr buf = xmlBufferCreateSize(16384);
    for (int i = 0; i < n; ++i) {
        const Values v = valuesOf(i);
        snprintf(date, sizeof date, "2026-12-%02d", v.day);
        xmlDocPtr doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("ED101"), nullptr);
        xmlDocSetRootElement(doc, root);
        // A null prefix declares the default namespace on the root. The nodes themselves stay
        // unbound, so their names are written without a prefix.
        xmlNewNs(root, X("urn:cbr-ru:ed:v2.0"), nullptr);
        // The temporary QByteArray lives until the end of the statement, which is long enough
        // because xmlNewProp copies the value.
        xmlNewProp(root, X("EDNo"), X(QByteArray::number(v.no).constData()));
        xmlNewProp(root, X("EDDate"), X(date));
        xmlNewProp(root, X("EDAuthor"), X("4525000000"));
        xmlNewProp(root, X("PaytKind"), X("1"));
        xmlNewProp(root, X("Sum"), X(QByteArray::number(v.kopecks).constData()));
        xmlNewProp(root, X("TransKind"), X("01"));
        xmlNewProp(root, X("Priority"), X("5"));
        xmlNewProp(root, X("ReceiptDate"), X(date));
        xmlNewProp(root, X("SystemCode"), X("02"));
        xmlNodePtr acc = xmlNewChild(root, nullptr, X("AccDoc"), nullptr);
        xmlNewProp(acc, X("AccDocNo"), X(QByteArray::number(v.no).constData()));
        xmlNewProp(acc, X("AccDocDate"), X(date));
        xmlNodePtr payer = xmlNewChild(root, nullptr, X("Payer"), nullptr);
        xmlNewProp(payer, X("PersonalAcc"), X("40702810000000000001"));
        xmlNewProp(payer, X("INN"), X("7700000001"));
        // xmlNewTextChild escapes its content as plain text, whereas xmlNewChild would expect
        // entities such as & to be escaped already.
        xmlNewTextChild(payer, nullptr, X("Name"), X(kPayer));
        xmlNodePtr bank = xmlNewChild(payer, nullptr, X("Bank"), nullptr);
        xmlNewProp(bank, X("BIC"), X("044525000"));
        xmlNewTextChild(root, nullptr, X("Purpose"), X(v.purpose.constData()));
        // xmlNodeDump appends, so without this each text would also hold all the documents before
        // it.
        xmlBufferEmpty(buf);
        // Dumping the root node and not the document leaves out the XML declaration; the two zeros
        // mean no indentation level and no formatting.
        xmlNodeDump(buf, doc, root, 0, 0);
        // Copies the bytes out, since the buffer is reused for the next message.
        texts.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
        xmlFreeDoc(doc);
    }
    xmlBufferFree(buf);
}

// Reads what the objects read: every attribute converted to its value,
// every child text, the blocks' attributes.
long bareRead(const std::vector<QByteArray>& texts) {
    long check = 0;
    // xmlGetProp returns an allocated copy that must be freed, or null for an absent attribute,
    // which becomes an empty array and so converts to 0.
    auto attr = [](xmlNodePtr n, const char* name) {
        xmlChar* v = xmlGetProp(n, X(name));
        QByteArray r(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return r;
    };
    // Takes the parts by position: "2026-12-05" gives 2026 from offset 0, 12 from offset 5 and 5
    // from offset 8. Empty text counts as 0.
    auto date = [](const QByteArray& t) {
        return t.isEmpty() ? 0.0 : rtl::EncodeDate(t.left(4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
    };
    auto text = [](xmlNodePtr n) {
        xmlChar* v = xmlNodeGetContent(n);
        QString r = QString::fromUtf8(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return r;
    };
    for (const QByteArray& t : texts) {
        // The texts carry no declaration, so the encoding is stated here.
        xmlDocPtr doc = xmlReadMemory(t.constData(), int(t.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        xmlNodePtr root = xmlDocGetRootElement(doc);
        const int no = attr(root, "EDNo").toInt();
        double d = date(attr(root, "EDDate")) + date(attr(root, "ReceiptDate"));
        const QString author = QString::fromUtf8(attr(root, "EDAuthor"));
        const long long sum = attr(root, "Sum").toLongLong();
        const int kinds = attr(root, "PaytKind").toInt() + attr(root, "Priority").toInt();
        const QString codes = QString::fromUtf8(attr(root, "TransKind") + attr(root, "SystemCode"));
        QString purpose, name;
        for (xmlNodePtr c = root->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const char* tag = reinterpret_cast<const char*>(c->name);
            if (!strcmp(tag, "Purpose")) {
                purpose = text(c);
            } else if (!strcmp(tag, "AccDoc")) {
                d += date(attr(c, "AccDocDate")) + QString::fromUtf8(attr(c, "AccDocNo")).size();
            } else if (!strcmp(tag, "Payer")) {
                const QString accs = QString::fromUtf8(attr(c, "PersonalAcc") + attr(c, "INN"));
                for (xmlNodePtr p = c->children; p; p = p->next) {
                    if (p->type != XML_ELEMENT_NODE) continue;
                    // Any element under Payer other than Name is treated as the bank, which holds
                    // for the documents built above.
                    if (!strcmp(reinterpret_cast<const char*>(p->name), "Name"))
                        name = text(p);
                    else
                        d += QString::fromUtf8(attr(p, "BIC")).size();
                }
                d += accs.size();
            }
        }
        // The same terms as in oursRead: a sum of 100000 gives 1000, and the lengths are of
        // QStrings, hence UTF-16 units and not UTF-8 bytes.
        check += no + long(sum / 100) + purpose.size() + name.size();
        sink = d + double(author.size() + kinds + codes.size()); // read, and kept
        xmlFreeDoc(doc);
    }
    return check;
}

} // namespace

constexpr const char* kUsage = "usage: bench_bankmsg [messages] [rounds]\nBank message objects against bare libxml2: messages (100000) built, written, parsed and read,\nrounds (3).\n";

int main(int argc, char** argv) {
    int counts = 0;
    // With no flags listed, each argument except help reaches the lambda. The count goes up first,
    // so a third argument is refused even when it is a valid number.
    bench::CheckArgs(argc, argv, kUsage, {}, [&](const char* a) { return ++counts <= 2 && bench::IsCount(a); });
    // CheckArgs has already ended the process unless the arguments lie between 1 and INT_MAX, so
    // atoi can't fail here, and at least one round gives Median a value to work on.
    const int n = argc > 1 ? atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    SetFormatVer(QStringLiteral("2.6.0"));

    // The two sides do the same work: the same document, byte for byte.
    std::vector<QString> texts;
    std::vector<QByteArray> bareTexts;
    // 200 messages cover all 28 days and numbers of one, two and three digits.
    oursBuild(200, texts);
    bareBuild(200, bareTexts);
    for (int i = 0; i < 200; ++i)
        if (texts[size_t(i)].toUtf8() != bareTexts[size_t(i)]) {
            fprintf(stderr, "documents differ:\n%s\n%s\n", texts[size_t(i)].toUtf8().constData(),
                    bareTexts[size_t(i)].constData());
            return 1;
        }
    // Equal texts don't prove equal reading, so the checksums are compared as well before anything
    // is timed.
    if (oursRead(texts) != bareRead(bareTexts)) {
        fprintf(stderr, "the two readers disagree\n");
        return 1;
    }

    std::vector<double> ob, op, bb, bp;
    // The order within a round matters: each read consumes the texts its own side has just built,
    // and the last round leaves n messages in texts for the signing below.
    for (int r = 0; r < rounds; ++r) {
        ob.push_back(bench::Seconds([&] { oursBuild(n, texts); }));
        op.push_back(bench::Seconds([&] { oursRead(texts); }));
        bb.push_back(bench::Seconds([&] { bareBuild(n, bareTexts); }));
        bp.push_back(bench::Seconds([&] { bareRead(bareTexts); }));
    }
    const double mob = bench::Median(ob), mop = bench::Median(op), mbb = bench::Median(bb), mbp = bench::Median(bp);
    printf("messages: %d, rounds: %d (medians)\n", n, rounds);
    printf("paxel   build+serialise: %10.0f msg/s   parse+read: %10.0f msg/s\n", n / mob, n / mop);
    printf("libxml2 build+serialise: %10.0f msg/s   parse+read: %10.0f msg/s\n", n / mbb, n / mbp);
    // Throughput is the inverse of time, so bare time goes on top: 2.0 s bare against 2.5 s for
    // the objects gives 0.80.
    printf("ratio paxel/libxml2 build+serialise: %.2f   parse+read: %.2f (target >= 0.50 each)\n", mbb / mob,
           mbp / mop);

    // Canonical form and signatures.
    const auto& keys = test::MakeKeyFolders();
    G().OIDSignZK = QString::fromLatin1(test::kOidZK);
    G().SignType = stED;
    // The sender's keys are chosen before signing and the receiver's before verifying, both
    // outside the timed parts.
    test::UseKeyFolder(keys.sender);
    std::vector<QString> signedTexts;
    // Reserved up front so that the signing time includes no regrowth of the vector.
    signedTexts.reserve(texts.size());
    const double sign = bench::Seconds([&] {
        for (const QString& t : texts) {
            auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
            ed->FXMLText = t;
            ed->Sign();
            signedTexts.push_back(ed->FXMLText);
        }
    });
    test::UseKeyFolder(keys.receiver);
    const double verify = bench::Seconds([&] {
        for (const QString& t : signedTexts) {
            auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
            ed->readXML(ParseToElem(t).node);
            // A single failed check ends the program, so the verify rate is printed only when
            // every signature was accepted.
            if (!ed->Verify()) std::abort();
        }
    });
    printf("canonicalise+sign:      %10.0f msg/s\n", n / sign);
    printf("parse+canonicalise+verify: %7.0f msg/s\n", n / verify);
    VCERTUninitialize();
    return 0;
}
