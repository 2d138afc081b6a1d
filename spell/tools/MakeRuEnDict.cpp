// Builds the default Russian-English dictionary pair (dict/ru-en.aff and
// dict/ru-en.dic beside the Lintara library) from the Debian Russian and
// English Hunspell dictionaries. Both use one-character affix flags, which
// collide, so the pair is written with two-character flags ("FLAG long"):
// every Russian flag X becomes "rX" and every English one "eX", in the affix
// rules, the flag-valued settings, the compound rules and the word entries.
//
//   spell_make_ru_en ru.aff ru.dic en.aff en.dic out.aff out.dic
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "spell_make_ru_en: " << what << "\n";
    std::exit(1);
}

std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::string MapFlags(const std::string& flags, char prefix) {
    std::string out;
    for (char c : flags) out += std::string{prefix, c};
    return out;
}

// "suffix/flags" -> "suffix/<mapped flags>"
std::string MapAffixText(const std::string& text, char prefix) {
    const size_t slash = text.find('/');
    return slash == std::string::npos ? text : text.substr(0, slash + 1) + MapFlags(text.substr(slash + 1), prefix);
}

std::string Join(const std::vector<std::string>& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) out += (i ? " " : "") + t[i];
    return out;
}

const std::set<std::string> kFlagSettings = {
    "NOSUGGEST",    "ONLYINCOMPOUND", "KEEPCASE",       "FORBIDDENWORD", "NEEDAFFIX",          "CIRCUMFIX",
    "COMPOUNDFLAG", "COMPOUNDBEGIN",  "COMPOUNDMIDDLE", "COMPOUNDLAST",  "COMPOUNDPERMITFLAG", "COMPOUNDFORBIDFLAG",
    "WARN",         "FORCEUCASE",     "SUBSTANDARD",    "NOSPLITSUGS",   "LEMMA_PRESENT",      "PSEUDOROOT"};
const std::set<std::string> kTables = {"REP", "ICONV", "OCONV", "MAP", "BREAK", "PHONE", "COMPOUNDRULE"};

struct Affix {
    std::string encoding;
    std::string tryChars;
    std::vector<std::string> rules;                         // SFX and PFX lines, flags mapped
    std::map<std::string, std::vector<std::string>> tables; // entries of each table, in order
    std::map<std::string, std::string> settings;            // any other one-line setting
};

void ReadAffix(const std::string& path, char prefix, Affix& out) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> t = Split(line);
        if (t.empty() || t[0][0] == '#') continue;
        const std::string& key = t[0];
        if (key == "SET") {
            if (t.size() < 2 || (!out.encoding.empty() && out.encoding != t[1]))
                Fail(path + ": the dictionaries must share one encoding");
            out.encoding = t[1];
        } else if (key == "FLAG") {
            Fail(path + ": only one-character flags are supported");
        } else if (key == "TRY") {
            if (t.size() > 1) out.tryChars += t[1];
        } else if (key == "SFX" || key == "PFX") {
            if (t.size() < 4) Fail(path + ": bad affix line: " + line);
            t[1] = MapFlags(t[1], prefix);
            if (t.size() >= 5) t[3] = MapAffixText(t[3], prefix);
            out.rules.push_back(Join(t));
        } else if (kTables.count(key)) {
            const bool header = t.size() == 2 && t[1].find_first_not_of("0123456789") == std::string::npos;
            if (header) continue;
            if (key == "COMPOUNDRULE") {
                std::string rule;
                for (char c : t[1]) {
                    if (c == '*' || c == '?') {
                        rule += c;
                        continue;
                    }
                    // appended piece by piece: "(" + std::string + ")" on temporaries makes
                    // GCC 12 at -O3 report a false -Wrestrict
                    rule += '(';
                    rule += prefix;
                    rule += c;
                    rule += ')';
                }
                t[1] = rule;
            }
            out.tables[key].push_back(Join(t));
        } else if (kFlagSettings.count(key)) {
            if (t.size() < 2 || out.settings.count(key)) Fail(path + ": " + key + " is set by both dictionaries");
            out.settings[key] = key + " " + MapFlags(t[1], prefix);
        } else {
            if (out.settings.count(key) && out.settings[key] != line)
                Fail(path + ": " + key + " differs between the dictionaries");
            out.settings[key] = line;
        }
    }
}

void ReadWords(const std::string& path, char prefix, std::vector<std::string>& out) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::string line;
    std::getline(in, line); // the entry count
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // word[/flags][ morphological fields]
        const size_t end = line.find_first_of(" \t");
        const std::string entry = line.substr(0, end);
        const std::string rest = end == std::string::npos ? std::string() : line.substr(end);
        size_t slash = 0;
        while ((slash = entry.find('/', slash)) != std::string::npos && slash > 0 && entry[slash - 1] == '\\') ++slash;
        if (slash == std::string::npos || slash == 0)
            out.push_back(entry + rest);
        else
            out.push_back(entry.substr(0, slash + 1) + MapFlags(entry.substr(slash + 1), prefix) + rest);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) Fail("usage: spell_make_ru_en ru.aff ru.dic en.aff en.dic out.aff out.dic");
    Affix affix;
    ReadAffix(argv[1], 'r', affix);
    ReadAffix(argv[3], 'e', affix);
    std::vector<std::string> words;
    ReadWords(argv[2], 'r', words);
    ReadWords(argv[4], 'e', words);

    std::ofstream aff(argv[5], std::ios::binary), dic(argv[6], std::ios::binary);
    if (!aff || !dic) Fail("cannot write the output files");
    aff << "# Generated from the Debian Russian and English dictionaries: do not edit.\n";
    aff << "SET " << (affix.encoding.empty() ? "ISO8859-1" : affix.encoding) << "\nFLAG long\n";
    if (!affix.tryChars.empty()) aff << "TRY " << affix.tryChars << "\n";
    for (const auto& [key, line] : affix.settings) aff << line << "\n";
    for (const auto& [key, entries] : affix.tables) {
        aff << key << " " << entries.size() << "\n";
        for (const std::string& e : entries) aff << e << "\n";
    }
    for (const std::string& r : affix.rules) aff << r << "\n";
    dic << words.size() << "\n";
    for (const std::string& w : words) dic << w << "\n";
    return aff && dic ? 0 : 1;
}
