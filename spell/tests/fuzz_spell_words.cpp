// Outside text through the word splitter, whole-word replacement and the
// tracker, and the words through a fixture dictionary in an 8-bit encoding.
#include "spell/ControlTracker.h"
#include "spell/SpellDictionary.h"

#include <cstddef>
#include <cstdint>

// The paths are set on the first input alone, so the loaded dictionary is reused for later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        lintara::TSpellDictionaryConfig::Init(QStringLiteral(QIM_SOURCE_DIR "/spell/tests/data/cp1251/ru-en.aff"),
                                              QStringLiteral(QIM_SOURCE_DIR "/spell/tests/data/cp1251/ru-en.dic"));
        return true;
    }();
    (void)ready;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    lintara::TControlTracker tracker;
    tracker.PrepareWordList(text);
    auto dictionary = lintara::GetSpellDictionary();
    QStringList suggestions;
    int n = 0;
    for (const QString& word : tracker.ControlledList()) {
        // Eight words, and 40 characters of each for suggestions, bound the time one large input
        // can take.
        if (++n > 8) break;
        if (!dictionary->Spell(word)) dictionary->Suggest(word.left(40), suggestions);
        int caret = int(text.size() / 2);
        // A correct word leaves the suggestions of an earlier one in place; "x" stands in when
        // there are none. The result is ignored: the check is on the caret.
        lintara::ReplaceWholeWord(text, word, suggestions.value(0, QStringLiteral("x")), &caret);
        if (caret < 0) __builtin_trap();
    }
    return 0;
}
