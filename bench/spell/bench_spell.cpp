// Checking a 10,000-word Russian text with the Debian Russian dictionary: the
// component's pass over one control (splitting the text into words, the
// tracker, the process's dictionary with its lock and encoding) against the
// bare baseline, Hunspell called directly on the same words, already split and
// encoded, through a handle of its own on the same dictionary files.
//
// The text is made of the dictionary's own words (a fixed pseudo-random pick,
// with commas and full stops), so every word is spelt correctly and neither
// side asks for suggestions: the figure is the cost of checking. After one
// untimed pass of each, the two sides run alternately; the figures are the
// medians of each side and the ratio of the medians.
//
//   bench_spell [--pairs=N] [--words=N] [--dict=/usr/share/hunspell/ru_RU]
#include "spell/Lintara.h"
#include "spell/SpellDictionary.h"

#include <QFile>
#include <QString>
#include <benchmark/benchmark.h>
#include <hunspell/hunspell.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "bench/BenchTiming.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* flag(int argc, char** argv, const char* name, const char* fallback) {
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') return argv[i] + len + 1;
    return fallback;
}

// The dictionary's words (lower-case entries of letters only), picked
// pseudo-randomly into a text.
QString MakeText(const QString& dicPath, int count) {
    QFile f(dicPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList pool;
    f.readLine(); // the entry count
    while (!f.atEnd()) {
        const QString entry = QString::fromUtf8(f.readLine()).trimmed().section(u'/', 0, 0);
        if (entry.size() < 2 || entry != entry.toLower() ||
            !std::all_of(entry.begin(), entry.end(), [](QChar c) { return c.isLetter(); }))
            continue;
        pool.append(entry);
    }
    if (pool.isEmpty()) return {};
    QString text;
    quint32 seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += pool[int((seed >> 8) % quint32(pool.size()))];
        text += (i % 15 == 14) ? QStringLiteral(". ") : (i % 6 == 5) ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    return text;
}

} // namespace

constexpr const char* kUsage = "usage: bench_spell [--pairs=N] [--words=N] [--dict=PATH]\nSpell checking a text of N words (10000) against Hunspell called directly; --pairs: timed\npairs (15); --dict: the dictionary without .aff/.dic (/usr/share/hunspell/ru_RU).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--pairs=N", "--words=N", "--dict=PATH"});
    const int pairs = std::max(1, std::atoi(flag(argc, argv, "--pairs", "15")));
    const int count = std::max(1, std::atoi(flag(argc, argv, "--words", "10000")));
    const QString base = QString::fromLocal8Bit(flag(argc, argv, "--dict", "/usr/share/hunspell/ru_RU"));
    const QString aff = base + QStringLiteral(".aff"), dic = base + QStringLiteral(".dic");
    const QString text = MakeText(dic, count);
    if (text.isEmpty()) {
        std::fprintf(stderr, "no words in %s (hunspell-ru installed?)\n", qUtf8Printable(dic));
        return 1;
    }

    lintara::TSpellDictionaryConfig::Init(aff, dic);
    lintara::ISpellDictionaryPtr dictionary = lintara::GetSpellDictionary();
    Hunhandle* bare = Hunspell_create(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
    std::vector<std::string> words; // the same words, encoded for the dictionary (UTF-8)
    for (const QString& w : lintara::SplitWords(text)) words.push_back(w.toStdString());

    const std::atomic<bool> stop{false};
    size_t mistakes = 0, bareMistakes = 0;
    const auto component = [&] {
        lintara::TControlTracker tracker;
        lintara::CheckControlText(tracker, text, dictionary, stop);
        mistakes = size_t(tracker.GetMistakes().size());
        benchmark::DoNotOptimize(tracker);
    };
    const auto direct = [&] {
        size_t wrong = 0;
        for (const std::string& w : words) wrong += Hunspell_spell(bare, w.c_str()) == 0;
        bareMistakes = wrong;
    };
    const auto timed = [](const auto& f) {
        const auto t0 = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };

    component();
    direct();
    std::vector<double> ours, theirs;
    for (int i = 0; i < pairs; ++i) {
        ours.push_back(timed(component));
        theirs.push_back(timed(direct));
    }
    Hunspell_destroy(bare);

    const double n = double(words.size());
    const double oursRate = n / median(ours), bareRate = n / median(theirs);
    std::printf("%zu words (%zu misspelt by the component, %zu by the baseline), %d pairs, %s\n", words.size(),
                mistakes, bareMistakes, pairs, qUtf8Printable(base));
    std::printf("component pass (split + tracker + dictionary): %10.0f words/s  (median %.2f ms)\n", oursRate,
                median(ours) * 1e3);
    std::printf("direct Hunspell_spell on the same words:       %10.0f words/s  (median %.2f ms)\n", bareRate,
                median(theirs) * 1e3);
    std::printf("ratio: %.1f%% of the direct rate (target >= 70%%)\n", 100.0 * oursRate / bareRate);
    return mistakes == bareMistakes ? 0 : 1;
}
