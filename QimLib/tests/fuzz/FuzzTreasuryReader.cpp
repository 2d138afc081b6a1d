// libFuzzer target: treasury data text of any bytes through the reader, the
// validation, both reports, the XML form and the writer; with the first byte
// 0xFF, the rest as a schema or template transfer text instead.
#include "QimLib/FK_Definition.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <exception>

using namespace qimlib;

namespace {

TSourceFile& schema() {
    static TSourceFile* s = [] {
        auto* f = new TSourceFile;
        const char* sections[][4] = {
            {"FK", "", "VER", "^TXSF\\d{2}$"},
            {"ZR", "FK", "SUM", "(^.{0}$)|(^-?\\d{1,15}\\.\\d{2}$)"},
            {"ZRST", "ZR", "NOTE", "^.{1,10}$"},
            {"K", "ZRST", "", ""},
        };
        for (const auto& d : sections) {
            auto* sec = new TSourceSection;
            sec->Caption = QString::fromLatin1(d[0]);
            sec->Parent = QString::fromLatin1(d[1]);
            sec->Annotation = QStringLiteral("%1 %%2%").arg(sec->Caption, QString::fromLatin1(d[2]));
            if (*d[2]) {
                for (int i = 0; i < 2; ++i) {
                    auto* e = new TSourceElement;
                    e->Caption = QString::fromLatin1(d[2]) + QString::number(i);
                    e->Pattern = QString::fromLatin1(d[3]);
                    e->PatternText = QStringLiteral("bad");
                    sec->Add(e);
                }
            }
            f->Add(sec);
        }
        return f;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        try {
            TSourceFile f;
            TSourceSection* sec = nullptr;
            TSourceElement* el = nullptr;
            if (f.AssignFromXml(text, false, &sec, &el) == 2 && !sec)
                delete el; // a field read without a section belongs to the caller
            (void)f.CopyToXml();
            TTemplateList t;
            TTemplate* tp = nullptr;
            t.AssignFromXml(text, false, &tp);
            (void)t.CopyToXml();
        } catch (const std::exception&) {}
        return 0;
    }
    // The first byte picks reading options.
    QString options;
    if (size > 0) {
        switch (data[0] % 4) {
        case 1:
            options = QStringLiteral("Строк от начала=%1").arg(data[0] / 4);
            break;
        case 2:
            options = QStringLiteral("Не загружать разделы=ZR");
            break;
        case 3:
            options = QStringLiteral("Только эти разделы=ZRST,K");
            break;
        default:
            break;
        }
        ++data;
        --size;
    }
    TFKFileData d(&schema());
    QBuffer buf;
    buf.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buf.open(QIODevice::ReadOnly);
    try {
        d.LoadFromStream(&buf, options);
        d.Validate();
        (void)d.Errors()->TextAsString();
        (void)d.Errors()->TextXml();
        try {
            (void)d.SaveToText();
        } catch (const std::exception&) {
            // values that cannot be written are refused: fine
        }
        xmldom::Document xml = d.MakeDataXml(QStringLiteral("FORMAT"));
        TFKFileData back(&schema());
        back.LoadFromXml(xml);
    } catch (const std::exception&) {
        // a clear error is a good outcome
    }
    return 0;
}
