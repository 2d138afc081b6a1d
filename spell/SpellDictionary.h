// The process's spell-checking dictionary: one Hunspell checker, loaded on
// first use from an affix file and a word file, shared by every checker
// component of the process.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace lintara {

// A dictionary: tells whether a word is spelt correctly and lists suggestions.
// Every operation is safe to call from any thread.
class ISpellDictionary {
public:
    virtual ~ISpellDictionary() = default;
    virtual bool Spell(const QString& word) = 0;
    // The library's suggestions in its order; empty when it has none.
    virtual void Suggest(const QString& word, QStringList& suggestions) = 0;
    // The library's name of the dictionary's encoding ("UTF-8",
    // "microsoft-cp1251", ...).
    virtual QString GetDicEncoding() = 0;
};
using ISpellDictionaryPtr = std::shared_ptr<ISpellDictionary>;

// Process-wide state of the library. One lock serialises making the
// dictionary and every call into Hunspell (a checker handle is not safe to
// share between threads).
struct TSpellState {
    std::mutex Lock;     // first member: outlives the dictionary at exit
    QString AffPath;     // full path of the affix file
    QString DictPath;    // full path of the word file
    QString LibraryPath; // the Hunspell shared library, loaded from exactly this path
    ISpellDictionaryPtr Dictionary;
};
TSpellState& SpellState();
// Back to the start-up values: default paths, the Debian Hunspell library,
// no dictionary.
void ResetSpellState();

class TSpellDictionaryConfig {
public:
    // Sets both paths (relative ones are taken below the folder of the
    // Lintara library) and drops the current dictionary; a holder that still
    // references it keeps it alive.
    static void Init(const QString& AffPath, const QString& DictPath);
    // The dictionary, made when there is none. Failures raise rtl::Exception
    // with the texts "Ощшибка загрузки <path>" or "Словарь не загружен" and
    // leave the state at no dictionary.
    static ISpellDictionaryPtr get_Dictionary();
    // Folder of the Lintara library file, with its trailing separator.
    static QString LibraryFolder();
    static void SetLibraryPath(const QString& path);
};

inline ISpellDictionaryPtr GetSpellDictionary() { return TSpellDictionaryConfig::get_Dictionary(); }

} // namespace lintara
