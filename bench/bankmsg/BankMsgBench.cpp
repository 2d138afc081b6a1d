// Throughput of the message objects against bare libxml2 (same run).
//   bench_bankmsg [messages]   (default 10000)
// Prints messages per second of each phase and the ratio of our
// build+serialise+parse to bare libxml2 building, serialising and parsing
// documents of the same shape (target: at least 0.5).
#include "EDBase.h"
#include "Packet.h"
#include "TestED.h"
#include "TestKeys.h"

#include "rtl/DateUtils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace paxel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const char* kPurpose = "Оплата по счёту №%1 от 01.12.2026, НДС не облагается";

std::vector<QString> ours(int n, double& buildSec, double& parseSec) {
    std::vector<QString> texts;
    texts.reserve(size_t(n));
    const TDateTime date = rtl::EncodeDate(2026, 12, 14);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        ed->FEDNo = i + 1;
        ed->FEDDate = date;
        ed->FEDAuthor = QStringLiteral("4525000000");
        ed->FSum = rtl::Currency::FromRaw((1000 + i) * 100LL);
        ed->FPurpose = QString::fromUtf8(kPurpose).arg(i);
        ed->makeXML();
        texts.push_back(ed->FXMLText);
    }
    auto t1 = Clock::now();
    long check = 0;
    for (const QString& t : texts) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        XmlElem e = ParseToElem(t);
        ed->readXML(e.node);
        check += ed->FEDNo;
    }
    auto t2 = Clock::now();
    if (check != long(n) * (n + 1) / 2) std::abort();
    buildSec = seconds(t0, t1);
    parseSec = seconds(t1, t2);
    return texts;
}

void bare(int n, double& buildSec, double& parseSec) {
    std::vector<QByteArray> texts;
    texts.reserve(size_t(n));
    auto X = [](const char* s) { return reinterpret_cast<const xmlChar*>(s); };
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        xmlDocPtr doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("ED101"), nullptr);
        xmlDocSetRootElement(doc, root);
        xmlNewProp(root, X("xmlns"), X("urn:cbr-ru:ed:v1.1"));
        xmlNewProp(root, X("EDNo"), X(QByteArray::number(i + 1).constData()));
        xmlNewProp(root, X("EDDate"), X("2026-12-14"));
        xmlNewProp(root, X("EDAuthor"), X("4525000000"));
        xmlNewProp(root, X("Sum"), X(QByteArray::number(1000 + i).constData()));
        const QByteArray purpose = QString::fromUtf8(kPurpose).arg(i).toUtf8();
        xmlNewTextChild(root, nullptr, X("Purpose"), X(purpose.constData()));
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, doc, root, 0, 0);
        texts.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
        xmlBufferFree(buf);
        xmlFreeDoc(doc);
    }
    auto t1 = Clock::now();
    long check = 0;
    for (const QByteArray& t : texts) {
        xmlDocPtr doc = xmlReadMemory(t.constData(), int(t.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        xmlNodePtr root = xmlDocGetRootElement(doc);
        xmlChar* no = xmlGetProp(root, X("EDNo"));
        check += atol(reinterpret_cast<const char*>(no));
        xmlFree(no);
        for (const char* a : {"EDDate", "EDAuthor", "Sum"}) {
            xmlChar* v = xmlGetProp(root, X(a));
            xmlFree(v);
        }
        xmlChar* text = xmlNodeGetContent(root->children);
        xmlFree(text);
        xmlFreeDoc(doc);
    }
    auto t2 = Clock::now();
    if (check != long(n) * (n + 1) / 2) std::abort();
    buildSec = seconds(t0, t1);
    parseSec = seconds(t1, t2);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? atoi(argv[1]) : 10000;
    SetFormatVer(QStringLiteral("2.6.0"));

    // Warm-up, then the measured runs.
    double ob, op, bb, bp;
    ours(200, ob, op);
    bare(200, bb, bp);
    std::vector<QString> texts = ours(n, ob, op);
    bare(n, bb, bp);

    printf("messages: %d\n", n);
    printf("paxel  build+serialise: %10.0f msg/s   parse+read: %10.0f msg/s\n", n / ob, n / op);
    printf("libxml2 build+serialise: %9.0f msg/s   parse+read: %10.0f msg/s\n", n / bb, n / bp);
    const double ratio = (bb + bp) / (ob + op);
    printf("ratio paxel/libxml2 throughput (build+serialise+parse): %.2f (target >= 0.50)\n", ratio);

    // Canonical form and signatures.
    const auto& keys = test::MakeKeyFolders();
    G().OIDSignZK = QString::fromLatin1(test::kOidZK);
    G().SignType = stED;
    test::UseKeyFolder(keys.sender);
    std::vector<QString> signedTexts;
    signedTexts.reserve(texts.size());
    auto t0 = Clock::now();
    for (const QString& t : texts) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        ed->FXMLText = t;
        ed->Sign();
        signedTexts.push_back(ed->FXMLText);
    }
    auto t1 = Clock::now();
    test::UseKeyFolder(keys.receiver);
    auto t2 = Clock::now();
    for (const QString& t : signedTexts) {
        auto ed = CreateAs<test::TTestED101>(QStringLiteral("ED101"));
        ed->readXML(ParseToElem(t).node);
        if (!ed->Verify()) std::abort();
    }
    auto t3 = Clock::now();
    printf("canonicalise+sign:      %10.0f msg/s\n", n / seconds(t0, t1));
    printf("parse+canonicalise+verify: %7.0f msg/s\n", n / seconds(t2, t3));
    VCERTUninitialize();
    return 0;
}
