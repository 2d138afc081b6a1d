// libFuzzer target: the compressed query reply decoder. The first byte picks
// the form: odd = the bytes are a whole reply text; even = the bytes are a
// payload, wrapped in a well-formed reply (gzip + Base64) so the row parser
// is reached.
#include "QimLib/Kandri.h"
#include "rtl/Exception.h"
#include "server/SqlRunner.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString reply;
    if (data[0] & 1) {
        reply = QString::fromUtf8(rest);
    } else {
        const QByteArray gz = QByteArray::fromStdString(qimserver::gzipBytes(rest.toStdString()));
        reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B~C~~") +
                QString::fromLatin1(gz.toBase64()) + QStringLiteral("]]></EXCHQUERY>");
    }
    try {
        const qimlib::TZipReply r = qimlib::DecodeZipReply(reply);
        for (const auto& row : r.rows)
            if (row.size() != size_t(r.names.size())) __builtin_trap();
    } catch (const rtl::Exception&) {}
    return 0;
}
