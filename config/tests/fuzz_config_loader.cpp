// libFuzzer target: the .cfg reader (file form, merge-conflict test, flat
// view, save), the item text form and the archive reader must never crash.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <exception>

#include "config/ExchConfigClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One private folder for the whole run, removed when the run ends.
    static QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fuzz_config_loader.XXXXXX"));
    if (!tmp.isValid()) return 0;
    static const QString dir = tmp.path();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString cfg = dir + QStringLiteral("/f.cfg");
    {
        QFile f(cfg);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(bytes);
    }
    for (dorvex::TCfgLoadMode mode : {dorvex::TCfgLoadMode::Strict, dorvex::TCfgLoadMode::Editor}) {
        try {
            dorvex::TConfig c;
            c.LoadFromFile(cfg, mode);
            QStringList flat;
            c.ValuesToStrings(flat);
            // What we write we read back equal, once the escapes have settled (a
            // text holding the escape sequence itself changes on the first round).
            dorvex::TConfig once;
            once.SetXml(c.GetXml());
            const QString xml = once.GetXml();
            dorvex::TConfig again;
            again.SetXml(xml);
            if (again.GetXml() != xml) __builtin_trap();
        } catch (const std::exception&) {}
    }
    try {
        dorvex::TCfgItem item;
        item.SetAsString(QString::fromUtf8(bytes));
        if (item.TextValid()) (void)item.GetAsString();
    } catch (const std::exception&) {}
    try {
        dorvex::TConfigArchive archive;
        QFile::remove(dir + QStringLiteral("/FormatCfg.Arh"));
        QFile::copy(cfg, dir + QStringLiteral("/FormatCfg.Arh"));
        archive.LoadFromFile(dir + QStringLiteral("/FormatCfg.Arh"));
    } catch (const std::exception&) {}
    return 0;
}
