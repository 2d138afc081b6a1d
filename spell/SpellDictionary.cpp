/*
 * Loads Hunspell at run time, keeps one checker for the process and converts words to and from the
 * encoding of its dictionary. The paths and the current dictionary sit in one state, whose lock
 * covers both changing them and calling the library. get_Dictionary builds the checker under that
 * lock, while the checker's destructor takes the lock itself. The mutex is not recursive, so the
 * last reference to a dictionary must never be dropped with the lock held. The functions that
 * replace the dictionary therefore move it into a local that dies after the unlock.
 */
#include "SpellDictionary.h"

#include "rtl/CodePage.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <dlfcn.h>
#include <hunspell/hunspell.h>

namespace lintara {

namespace {

const QString kLoadError = QStringLiteral("Ощшибка загрузки ");

// The dictionary's encoding as Hunspell names it, turned into our converters.
// UTF-8 and Windows-1251 take the fast byte-exact paths; any other name goes
// to Qt's converters (ICU names, with Hunspell's "ISO8859-N" spelt out).
class TDicCodec {
public:
    // Encoder and decoder are chosen as a pair: if either is unknown to Qt, both fall back to
    // Latin-1, so that words go in and suggestions come out in the same encoding. "ISO8859-5"
    // becomes "ISO-8859-5", its first 8 characters being replaced.
    explicit TDicCodec(const QString& name) {
        const QString n = name.trimmed().toLower();
        if (n == u"utf-8" || n == u"utf8") {
            FKind = Kind::Utf8;
            FEncoder = QStringEncoder(QStringEncoder::Utf8);
        } else if (n == u"microsoft-cp1251" || n == u"cp1251" || n == u"windows-1251")
            FKind = Kind::Cp1251;
        else {
            QString qtName = name.trimmed();
            if (qtName.startsWith(u"ISO8859-", Qt::CaseInsensitive))
                qtName = QStringLiteral("ISO-8859-") + qtName.mid(8);
            FEncoder = QStringEncoder(qtName.toLatin1().constData());
            FDecoder = QStringDecoder(qtName.toLatin1().constData());
            if (!FEncoder.isValid() || !FDecoder.isValid()) {
                // Hunspell's own default when an affix file names no encoding.
                FEncoder = QStringEncoder(QStringEncoder::Latin1);
                FDecoder = QStringDecoder(QStringDecoder::Latin1);
            }
            FKind = Kind::Other;
        }
    }

    // The word as a zero-terminated text in the dictionary's encoding, in a
    // buffer reused by the next call; null when the word has a character the
    // encoding lacks: such a word cannot be in the dictionary.
    const char* encode(const QString& s) {
        if (FKind == Kind::Cp1251) {
            FBuffer = rtl::StringToCp1251(s);
            // The check below compares byte i with character i, which needs one byte for each
            // UTF-16 unit.
            if (FBuffer.size() != s.size()) return nullptr;
            // A "?" where the word has another character marks one that could not be converted; a
            // "?" of the word itself passes.
            for (qsizetype i = 0; i < s.size(); ++i)
                if (FBuffer[i] == '?' && s[i] != u'?') return nullptr;
            return FBuffer.constData();
        }
        // Clears an error left by an earlier word, which would otherwise make this one fail too.
        FEncoder.resetState();
        // The extra byte is for the closing zero. The space asked for is an upper bound, so the
        // text ends at the returned pointer, not at the buffer's size.
        FBuffer.resize(FEncoder.requiredSpace(s.size()) + 1);
        char* end = FEncoder.appendToBuffer(FBuffer.data(), s);
        if (FEncoder.hasError()) return nullptr;
        *end = '\0';
        return FBuffer.constData();
    }

    QString decode(const char* s) {
        switch (FKind) {
        case Kind::Utf8:
            return QString::fromUtf8(s);
        case Kind::Cp1251:
            return rtl::Cp1251ToString(QByteArray(s));
        case Kind::Other:
            FDecoder.resetState();
            return FDecoder.decode(QByteArrayView(s));
        }
        return {};
    }

private:
    enum class Kind { Utf8, Cp1251, Other };
    Kind FKind = Kind::Utf8;
    QStringEncoder FEncoder;
    QStringDecoder FDecoder;
    QByteArray FBuffer;
};

// Hunspell's C interface, bound by name at run time.
class TSpellDictionaryIntf final : public ISpellDictionary {
public:
    // Called with the state lock held.
    TSpellDictionaryIntf(const QString& affPath, const QString& dictPath, const QString& libraryPath) {
        // Both files are checked before the library is loaded, so the error names the missing one
        // and there is nothing to release yet.
        if (!QFile::exists(affPath)) throw rtl::Exception(kLoadError + affPath);
        if (!QFile::exists(dictPath)) throw rtl::Exception(kLoadError + dictPath);
        try {
            // loading runs the library's code: only from a file no other user can change
            QString why;
            // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load
            // instead of a later call. RTLD_LOCAL keeps its names out of the lookup of other
            // libraries.
            FDLLHandle = rtl::OpenCodeLibrary(libraryPath, RTLD_NOW | RTLD_LOCAL, &why);
            if (!FDLLHandle) throw rtl::Exception(why + u'\n' + kLoadError + libraryPath);
            bind(hunspell_initialize, "Hunspell_create", libraryPath);
            bind(hunspell_uninitialize, "Hunspell_destroy", libraryPath);
            bind(hunspell_spell, "Hunspell_spell", libraryPath);
            bind(hunspell_suggest, "Hunspell_suggest", libraryPath);
            bind(hunspell_suggest_free, "Hunspell_free_list", libraryPath);
            bind(hunspell_get_dic_encoding, "Hunspell_get_dic_encoding", libraryPath);
            FPSpell =
                hunspell_initialize(QFile::encodeName(affPath).constData(), QFile::encodeName(dictPath).constData());
            if (!FPSpell) throw rtl::Exception(QStringLiteral("Словарь не загружен"));
            const char* enc = hunspell_get_dic_encoding(FPSpell);
            // FEncoding keeps the library's own spelling for GetDicEncoding; TDicCodec does its
            // own matching.
            FEncoding = QString::fromLatin1(enc ? enc : "ISO8859-1");
            FCodec = std::make_unique<TDicCodec>(FEncoding);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the handles
            // are released here. The lock is already held, which is why Destroy takes none.
            Destroy();
            throw;
        }
    }

    ~TSpellDictionaryIntf() override {
        std::lock_guard lock(SpellState().Lock);
        Destroy();
    }

    // The encoded text lies in the codec's shared buffer, so the lock spans the conversion and the
    // call. A word that cannot be encoded counts as misspelt.
    bool Spell(const QString& word) override {
        std::lock_guard lock(SpellState().Lock);
        const char* text = FCodec->encode(word);
        return text && hunspell_spell(FPSpell, text) != 0;
    }

    void Suggest(const QString& word, QStringList& suggestions) override {
        suggestions.clear();
        std::lock_guard lock(SpellState().Lock);
        const char* text = FCodec->encode(word);
        if (!text) return;
        char** list = nullptr;
        const int n = hunspell_suggest(FPSpell, &list, text);
        if (n <= 0) return;
        suggestions.reserve(n);
        // Each suggestion is copied into a QString before the list is freed. The list goes back
        // through Hunspell's own function, because the library allocated it.
        for (int i = 0; i < n; ++i) suggestions.append(FCodec->decode(list[i]));
        hunspell_suggest_free(FPSpell, &list, n);
    }

    QString GetDicEncoding() override { return FEncoding; }

private:
    template <typename F> void bind(F& fn, const char* name, const QString& libraryPath) {
        // Drops any older error, so the message read below belongs to this lookup.
        dlerror();
        fn = reinterpret_cast<F>(dlsym(FDLLHandle, name));
        if (!fn) {
            const char* err = dlerror();
            throw rtl::Exception((err ? QString::fromLocal8Bit(err) : QString::fromLatin1(name)) + u'\n' + kLoadError +
                                 libraryPath);
        }
    }

    // The checker goes before the library, since the function that destroys it lives there.
    // Callers hold the state lock, and the nulls make a second call do nothing.
    void Destroy() {
        if (FPSpell) {
            hunspell_uninitialize(FPSpell);
            FPSpell = nullptr;
        }
        if (FDLLHandle) {
            dlclose(FDLLHandle);
            FDLLHandle = nullptr;
        }
    }

    void* FDLLHandle = nullptr;
    Hunhandle* FPSpell = nullptr;
    decltype(&Hunspell_create) hunspell_initialize = nullptr;
    decltype(&Hunspell_destroy) hunspell_uninitialize = nullptr;
    decltype(&Hunspell_spell) hunspell_spell = nullptr;
    decltype(&Hunspell_suggest) hunspell_suggest = nullptr;
    decltype(&Hunspell_free_list) hunspell_suggest_free = nullptr;
    decltype(&Hunspell_get_dic_encoding) hunspell_get_dic_encoding = nullptr;
    QString FEncoding;
    std::unique_ptr<TDicCodec> FCodec;
};

// LibraryFolder ends with a separator, so the two parts are simply joined.
QString ResolvePath(const QString& path) {
    const QString p = rtl::NormalizePath(path);
    return rtl::HasDrivePart(p) ? p : TSpellDictionaryConfig::LibraryFolder() + p;
}

// Takes no lock and leaves the dictionary alone: the callers run it under the lock or during the
// first initialisation, and drop the dictionary themselves.
void SetDefaults(TSpellState& s) {
    s.AffPath = ResolvePath(QStringLiteral("dict\\ru-en.aff"));
    s.DictPath = ResolvePath(QStringLiteral("dict\\ru-en.dic"));
    s.LibraryPath = QStringLiteral(QIM_HUNSPELL_LIBRARY);
}

} // namespace

TSpellState& SpellState() {
    // Destroyed when the library is unloaded, which releases the dictionary.
    static TSpellState state;
    // Runs once, even when several threads come first together. SetDefaults must not call
    // SpellState, which would enter this initialisation again.
    static const bool initialised = (SetDefaults(state), true);
    (void)initialised;
    return state;
}

void ResetSpellState() {
    ISpellDictionaryPtr old;
    {
        TSpellState& s = SpellState();
        std::lock_guard lock(s.Lock);
        SetDefaults(s);
        old = std::move(s.Dictionary);
    }
}

void TSpellDictionaryConfig::Init(const QString& AffPath, const QString& DictPath) {
    // Declared before the lock guard and so destroyed after it. The files are not checked here: a
    // wrong path shows at the next get_Dictionary.
    ISpellDictionaryPtr old;
    TSpellState& s = SpellState();
    std::lock_guard lock(s.Lock);
    s.AffPath = ResolvePath(AffPath);
    s.DictPath = ResolvePath(DictPath);
    old = std::move(s.Dictionary);
    s.Dictionary.reset();
}

ISpellDictionaryPtr TSpellDictionaryConfig::get_Dictionary() {
    TSpellState& s = SpellState();
    std::lock_guard lock(s.Lock);
    // Built under the lock, so threads that ask at the same time share one checker. If building
    // throws, the pointer stays null and the next call tries again.
    if (!s.Dictionary) s.Dictionary = std::make_shared<TSpellDictionaryIntf>(s.AffPath, s.DictPath, s.LibraryPath);
    return s.Dictionary;
}

QString TSpellDictionaryConfig::LibraryFolder() {
    Dl_info info{};
    // Asks the loader which file holds this very function. The name can be relative, so it is
    // expanded; when the lookup fails, the current folder serves instead.
    if (dladdr(reinterpret_cast<void*>(&TSpellDictionaryConfig::LibraryFolder), &info) && info.dli_fname)
        return rtl::ExtractFilePath(rtl::ExpandFileName(QFile::decodeName(info.dli_fname)));
    return rtl::IncludeTrailingPathDelimiter(rtl::GetCurrentDir());
}

void TSpellDictionaryConfig::SetLibraryPath(const QString& path) {
    ISpellDictionaryPtr old;
    TSpellState& s = SpellState();
    std::lock_guard lock(s.Lock);
    // Stored as given, not resolved against LibraryFolder as Init does with its paths. It takes
    // effect when the next dictionary is built.
    s.LibraryPath = path;
    old = std::move(s.Dictionary);
    s.Dictionary.reset();
}

} // namespace lintara
