// A large PacketEPD of payment orders: time and peak memory of the message
// objects against bare libxml2 on the same file.
//   bench_bankmsg_packet [--small=8000] [--large=32000] [--rounds=5]
// Two paths, each at two sizes:
//   build-and-save: the ED101 objects are made, added to a PacketEPD, the
//     packet's makeXML and SaveToFile are called as a script calls them;
//     bare libxml2 builds the same document and writes the same bytes;
//   load-and-save: LoadFromFile of that file, makeXML, SaveToFile; bare
//     libxml2 parses the file and writes it again;
//   and, at three sizes, the file's text set as a packet's XMLText and saved
//     (its peak over the file only).
// A peak is the whole process's: besides what the packet costs it counts what
// the process costs before any packet (the libraries' pages, Qt, the album
// tables), about 18 MB, a fixed part that weighs most at the small size. The
// output gives that part too, measured as the same road on a packet of ten
// orders; the targets are on the whole peak.
// Bare libxml2 streams as the objects do (one message's tree at a time).
// Every run is a process of its own (its peak resident size is the run's
// peak), started from this one, which is pinned to one CPU: the children
// inherit the CPU. The two sides alternate, the medians of the rounds are
// compared. Targets: peak at most 10 times the packet file, time per message
// at the large size within 1.3 times that at the small size.
#include "ED101.h"
#include "EDBase.h"
#include "Packet.h"
#include "PaymentBlocks.h"
#include "bench/BenchTiming.h"

#include "rtl/DateUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace paxel;

namespace {

const char* const kVersion = "2021.1.0";
const char* const kNamespace = "urn:cbr-ru:ed:v2.0";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n";

// The values of order i, as both sides write them.
struct Order {
    QByteArray no, sum, purpose, payerName, payeeName, payerAcc, payeeAcc;
};
Order orderOf(int i) {
    return {QByteArray::number(i + 1),
            QByteArray::number(100000 + i * 7),
            QString::fromUtf8("Оплата по счёту №%1 от 01.12.2026 за поставку товара, НДС не облагается").arg(i).toUtf8(),
            QString::fromUtf8("ООО \"Ромашка-%1\"").arg(i % 97).toUtf8(),
            QString::fromUtf8("АО \"Василёк-%1\"").arg(i % 89).toUtf8(),
            QByteArray("407028100000") + QByteArray::number(10000000 + i),
            QByteArray("407028109000") + QByteArray::number(20000000 + i)};
}
const TDateTime kDay = 46357; // 2026-12-01

// ---- through the objects ---------------------------------------------------------------

void oursBuildAndSave(int n, const QString& path) {
    SetFormatVer(QLatin1String(kVersion));
    auto packet = CreateAs<TPacketEPD>(QStringLiteral("PacketEPD"));
    packet->FEDNo = 1;
    packet->FEDDate = kDay;
    packet->FEDAuthor = QStringLiteral("4525000000");
    packet->FSystemCode = QStringLiteral("02");
    for (int i = 0; i < n; ++i) {
        const Order o = orderOf(i);
        auto ed = CreateAs<TED101>(QStringLiteral("ED101"));
        ed->FEDNo = i + 1;
        ed->FEDDate = kDay;
        ed->FEDAuthor = QStringLiteral("4525000000");
        ed->FSum = rtl::Currency::FromRaw(o.sum.toLongLong() * 100);
        ed->FPriority = 5;
        ed->FSystemCode = QStringLiteral("02");
        auto acc = BlockOf<TAccDocRefID>(ed.get(), QStringLiteral("AccDoc"));
        acc->FAccDocNo = QString::fromLatin1(o.no);
        acc->FAccDocDate = kDay;
        for (bool payer : {true, false}) {
            auto c = BlockOf<TCustomerRU>(ed.get(), payer ? QStringLiteral("Payer") : QStringLiteral("Payee"));
            c->FPersonalAcc = QString::fromLatin1(payer ? o.payerAcc : o.payeeAcc);
            c->FINN = payer ? QStringLiteral("7700000001") : QStringLiteral("7800000002");
            c->FName = QString::fromUtf8(payer ? o.payerName : o.payeeName);
            BlockOf<TBankRU>(c.get(), QStringLiteral("Bank"))->FBIC =
                payer ? QStringLiteral("044525000") : QStringLiteral("044030000");
        }
        ed->FPurpose = QString::fromUtf8(o.purpose);
        packet->addED(EDPtr(ed.get()));
    }
    // As a script calls them (the element makeXML gives is dropped).
    olecom::CallMethod(packet.get(), QStringLiteral("makeXML"));
    olecom::CallMethod(packet.get(), QStringLiteral("SaveToFile"), {Variant(path)});
}

void oursLoadAndSave(const QString& from, const QString& to) {
    SetFormatVer(QLatin1String(kVersion));
    auto any = CreateAs<TPacketEPD>(QStringLiteral("PacketEPD"));
    Variant packet = olecom::CallMethod(any.get(), QStringLiteral("LoadFromFile"), {Variant(from)});
    olecom::CallMethod(packet.ToDispatch(), QStringLiteral("makeXML"));
    olecom::CallMethod(packet.ToDispatch(), QStringLiteral("SaveToFile"), {Variant(to)});
}

// The packet file as a script reads it into a string (Windows-1251, the
// declaration line dropped), set as a new packet's XMLText and saved.
void oursTextAndSave(const QString& from, const QString& to) {
    SetFormatVer(QLatin1String(kVersion));
    QString text;
    {
        QFile f(from);
        if (!f.open(QIODevice::ReadOnly)) std::abort();
        const QByteArray bytes = f.readAll().mid(qsizetype(strlen(kDeclaration)));
        text.reserve(bytes.size());
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) text += QChar(b);
            else if (b >= 0xC0) text += QChar(0x410 + (b - 0xC0));
            else if (b == 0xA8) text += QChar(0x401);
            else if (b == 0xB8) text += QChar(0x451);
            else if (b == 0xB9) text += QChar(0x2116);
            else std::abort(); // (none other is written)
        }
    }
    auto packet = CreateAs<TPacketEPD>(QStringLiteral("PacketEPD"));
    olecom::PutProperty(packet.get(), "XMLText", Variant(std::move(text)));
    olecom::CallMethod(packet.get(), QStringLiteral("SaveToFile"), {Variant(to)});
}

// ---- bare libxml2 ----------------------------------------------------------------------------
// The best plain way to do the same work, streaming as the objects do: one
// message's tree at a time, written through one save context in
// Windows-1251 after the declaration line.

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct Out {
    FILE* f;
    xmlSaveCtxtPtr save;
    explicit Out(const char* path) : f(fopen(path, "wb")) {
        if (!f) std::abort();
        fputs(kDeclaration, f);
        save = xmlSaveToIO([](void* c, const char* b, int n) { return int(fwrite(b, 1, size_t(n), static_cast<FILE*>(c))); },
                           nullptr, f, "WINDOWS-1251", XML_SAVE_NO_DECL);
    }
    // Text of its own (ASCII tags), after what the save context holds.
    void raw(const QByteArray& text) {
        xmlSaveFlush(save);
        fwrite(text.constData(), 1, size_t(text.size()), f);
    }
    void tree(xmlNodePtr node) { xmlSaveTree(save, node); }
    ~Out() {
        xmlSaveClose(save);
        fclose(f);
    }
};

void bareBuildAndSave(int n, const char* path) {
    long long total = 0;
    for (int i = 0; i < n; ++i) total += orderOf(i).sum.toLongLong();
    Out out(path);
    out.raw(QByteArray("<PacketEPD xmlns=\"") + kNamespace + "\" EDNo=\"1\" EDDate=\"2026-12-01\" "
            "EDAuthor=\"4525000000\" EDQuantity=\"" + QByteArray::number(n) + "\" Sum=\"" + QByteArray::number(total) +
            "\" SystemCode=\"02\">");
    for (int i = 0; i < n; ++i) {
        const Order o = orderOf(i);
        xmlDocPtr doc = xmlNewDoc(X("1.0"));
        xmlNodePtr ed = xmlNewDocNode(doc, nullptr, X("ED101"), nullptr);
        xmlDocSetRootElement(doc, ed);
        xmlNewProp(ed, X("xmlns"), X(kNamespace));
        xmlNewProp(ed, X("EDNo"), X(o.no.constData()));
        xmlNewProp(ed, X("EDDate"), X("2026-12-01"));
        xmlNewProp(ed, X("EDAuthor"), X("4525000000"));
        xmlNewProp(ed, X("Sum"), X(o.sum.constData()));
        xmlNewProp(ed, X("TransKind"), X("01"));
        xmlNewProp(ed, X("Priority"), X("5"));
        xmlNewProp(ed, X("SystemCode"), X("02"));
        xmlNodePtr acc = xmlNewChild(ed, nullptr, X("AccDoc"), nullptr);
        xmlNewProp(acc, X("AccDocNo"), X(o.no.constData()));
        xmlNewProp(acc, X("AccDocDate"), X("2026-12-01"));
        for (bool payer : {true, false}) {
            xmlNodePtr c = xmlNewChild(ed, nullptr, X(payer ? "Payer" : "Payee"), nullptr);
            xmlNewProp(c, X("PersonalAcc"), X((payer ? o.payerAcc : o.payeeAcc).constData()));
            xmlNewProp(c, X("INN"), X(payer ? "7700000001" : "7800000002"));
            xmlNewTextChild(c, nullptr, X("Name"), X((payer ? o.payerName : o.payeeName).constData()));
            xmlNodePtr bank = xmlNewChild(c, nullptr, X("Bank"), nullptr);
            xmlNewProp(bank, X("BIC"), X(payer ? "044525000" : "044030000"));
        }
        xmlNewTextChild(ed, nullptr, X("Purpose"), X(o.purpose.constData()));
        out.tree(ed);
        xmlFreeDoc(doc);
    }
    out.raw("</PacketEPD>");
}

void bareLoadAndSave(const char* from, const char* to) {
    xmlTextReaderPtr reader = xmlReaderForFile(from, nullptr, XML_PARSE_NONET);
    if (!reader) std::abort();
    Out out(to);
    while (xmlTextReaderRead(reader) == 1 && xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {}
    // The packet's start tag as it was (its attributes are ASCII here).
    QByteArray tag = QByteArray("<") + reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
    while (xmlTextReaderMoveToNextAttribute(reader) == 1)
        tag += QByteArray(" ") + reinterpret_cast<const char*>(xmlTextReaderConstName(reader)) + "=\"" +
               reinterpret_cast<const char*>(xmlTextReaderConstValue(reader)) + "\"";
    xmlTextReaderMoveToElement(reader);
    out.raw(tag + ">");
    int ret = xmlTextReaderRead(reader);
    while (ret == 1 && xmlTextReaderDepth(reader) > 0) {
        out.tree(xmlTextReaderExpand(reader));
        ret = xmlTextReaderNext(reader);
    }
    out.raw("</PacketEPD>");
    xmlFreeTextReader(reader);
}

// ---- one run in a process of its own ------------------------------------------------------

struct Run {
    double seconds = 0;
    double peakMB = 0;
};

// The child: runs one case, prints its time.
int child(const char* kind, int n, const char* from, const char* to) {
    const QString f = QString::fromLocal8Bit(from), t = QString::fromLocal8Bit(to);
    const double s = bench::Seconds([&] {
        if (!strcmp(kind, "ours-build")) oursBuildAndSave(n, t);
        else if (!strcmp(kind, "bare-build")) bareBuildAndSave(n, to);
        else if (!strcmp(kind, "ours-load")) oursLoadAndSave(f, t);
        else if (!strcmp(kind, "ours-text")) oursTextAndSave(f, t);
        else bareLoadAndSave(from, to);
    });
    printf("%.6f\n", s);
    return 0;
}

std::string self;

Run runChild(const char* kind, int n, const std::string& from, const std::string& to) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string nArg = std::to_string(n);
        execl(self.c_str(), self.c_str(), "--child", kind, nArg.c_str(), from.c_str(), to.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char text[64] = {};
    const ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s (%d) failed\n", kind, n);
        std::exit(1);
    }
    return {atof(text), usage.ru_maxrss / 1024.0};
}

QByteArray bytesOf(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Side {
    std::vector<double> seconds, peaks;
};

} // namespace

constexpr const char* kUsage = "usage: bench_bankmsg_packet [--small=N] [--large=N] [--rounds=N]\nA PacketEPD of N payment orders (8000 and 32000) built, saved and loaded against bare libxml2;\n--rounds: timed rounds (5).\n";

int main(int argc, char** argv) {
    if (argc == 6 && !strcmp(argv[1], "--child")) return child(argv[2], atoi(argv[3]), argv[4], argv[5]);
    bench::CheckArgs(argc, argv, kUsage, {"--small=N", "--large=N", "--rounds=N"});
    self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
    const int small = bench::IntFlag(argc, argv, "--small", 8000);
    const int large = bench::IntFlag(argc, argv, "--large", 32000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    bench::PinToOneCpu();
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    const std::string ours = d + "/ours.xml", bare = d + "/bare.xml", oursAgain = d + "/ours2.xml",
                      bareAgain = d + "/bare2.xml";

    // The two sides write the same bytes, and a loaded packet saves as it was.
    runChild("ours-build", 300, "-", ours);
    runChild("bare-build", 300, "-", bare);
    runChild("ours-load", 0, ours, oursAgain);
    runChild("bare-load", 0, bare, bareAgain);
    const std::string oursText = d + "/ours3.xml";
    runChild("ours-text", 0, bare, oursText);
    if (bytesOf(ours) != bytesOf(bare) || bytesOf(oursAgain) != bytesOf(ours) || bytesOf(bareAgain) != bytesOf(bare) ||
        bytesOf(oursText) != bytesOf(bare)) {
        fprintf(stderr, "the files differ: %s\n", d.c_str());
        dir.setAutoRemove(false);
        return 1;
    }

    printf("PacketEPD of ED101 at %s, %d rounds each (medians), every run a process of its own\n", kVersion, rounds);
    {
        // (the process alone: a packet of ten orders loaded and saved, its text set and saved)
        runChild("bare-build", 10, "-", bare);
        std::vector<double> load, text;
        for (int r = 0; r < rounds; ++r) {
            load.push_back(runChild("ours-load", 10, bare, oursAgain).peakMB);
            text.push_back(runChild("ours-text", 10, bare, oursText).peakMB);
        }
        printf("the process itself (libraries, Qt, album tables; a packet of 10 orders): peak %.1f MB loaded and "
               "saved, %.1f MB its text set and saved; counted in every peak below\n",
               bench::Median(load), bench::Median(text));
    }
    double perMessage[2][2] = {};
    for (int s = 0; s < 2; ++s) {
        const int n = s == 0 ? small : large;
        Side sides[4]; // ours-build, bare-build, ours-load, bare-load
        runChild("bare-build", n, "-", bare); // the file the loads read
        const double fileMB = double(QFileInfo(QString::fromStdString(bare)).size()) / (1024.0 * 1024.0);
        for (int r = 0; r < rounds; ++r) {
            const bool oursFirst = r % 2 == 0;
            for (int step = 0; step < 2; ++step) {
                const bool isOurs = (step == 0) == oursFirst;
                Run b = isOurs ? runChild("ours-build", n, "-", ours) : runChild("bare-build", n, "-", bareAgain);
                Side& sb = sides[isOurs ? 0 : 1];
                sb.seconds.push_back(b.seconds);
                sb.peaks.push_back(b.peakMB);
            }
            for (int step = 0; step < 2; ++step) {
                const bool isOurs = (step == 0) == oursFirst;
                Run l = isOurs ? runChild("ours-load", n, bare, oursAgain) : runChild("bare-load", n, bare, bareAgain);
                Side& sl = sides[isOurs ? 2 : 3];
                sl.seconds.push_back(l.seconds);
                sl.peaks.push_back(l.peakMB);
            }
        }
        printf("\n%d messages, packet file %.1f MB\n", n, fileMB);
        const char* names[2] = {"build-and-save", "load-and-save"};
        for (int p = 0; p < 2; ++p) {
            const double to = bench::Median(sides[2 * p].seconds), tb = bench::Median(sides[2 * p + 1].seconds);
            const double mo = bench::Median(sides[2 * p].peaks), mb = bench::Median(sides[2 * p + 1].peaks);
            perMessage[p][s] = to / n;
            printf("  %-15s paxel %7.3f s (%6.1f us/msg) peak %7.1f MB = %5.1f x file (%5.2f KB/msg)\n", names[p], to,
                   to / n * 1e6, mo, mo / fileMB, mo * 1024 / n);
            printf("  %-15s bare  %7.3f s (%6.1f us/msg) peak %7.1f MB = %5.1f x file;  time paxel/bare %.2f, "
                   "held beyond bare %.2f KB/msg\n",
                   "", tb, tb / n * 1e6, mb, mb / fileMB, to / tb, (mo - mb) * 1024 / n);
        }
    }
    // The text a script sets, at three sizes: peak over the file.
    printf("\nXMLText set by a script and saved (peak over the packet file, target <= 10):\n");
    for (const int n : {small, (small + large) / 2, large}) {
        runChild("bare-build", n, "-", bare);
        const double fileMB = double(QFileInfo(QString::fromStdString(bare)).size()) / (1024.0 * 1024.0);
        std::vector<double> seconds, peaks;
        for (int r = 0; r < rounds; ++r) {
            const Run t = runChild("ours-text", n, bare, oursText);
            seconds.push_back(t.seconds);
            peaks.push_back(t.peakMB);
        }
        const double mo = bench::Median(peaks);
        printf("  %6d messages, file %6.1f MB: %7.3f s, peak %7.1f MB = %5.1f x file\n", n, fileMB,
               bench::Median(seconds), mo, mo / fileMB);
    }
    printf("\ntime per message at %d over that at %d: build-and-save %.2f, load-and-save %.2f (target <= 1.30)\n", large,
           small, perMessage[0][1] / perMessage[0][0], perMessage[1][1] / perMessage[1][0]);
    printf("targets: peak <= 10 x the packet file for both paths at %d messages\n", large);
    return 0;
}
