// A stand-in Hunspell library for the dictionary tests: accepts "ok",
// suggests "ok" for every other word except "none", counts the lists it is
// asked to free, and fails to make a checker for an affix file named
// "null.aff". Built once more without Hunspell_get_dic_encoding.
#include <cstdlib>
#include <cstring>

extern "C" {

struct Hunhandle {
    int dummy;
};

static int gFreeCalls = 0;

__attribute__((visibility("default"))) int fake_hunspell_free_calls() { return gFreeCalls; }

__attribute__((visibility("default"))) Hunhandle* Hunspell_create(const char* affpath, const char*) {
    const size_t n = std::strlen(affpath);
    if (n >= 8 && std::strcmp(affpath + n - 8, "null.aff") == 0) return nullptr;
    return new Hunhandle{0};
}

__attribute__((visibility("default"))) void Hunspell_destroy(Hunhandle* h) { delete h; }

__attribute__((visibility("default"))) int Hunspell_spell(Hunhandle*, const char* word) {
    return std::strcmp(word, "ok") == 0;
}

__attribute__((visibility("default"))) int Hunspell_suggest(Hunhandle*, char*** list, const char* word) {
    if (std::strcmp(word, "none") == 0) {
        *list = nullptr;
        return 0;
    }
    *list = static_cast<char**>(std::malloc(sizeof(char*)));
    (*list)[0] = strdup("ok");
    return 1;
}

__attribute__((visibility("default"))) void Hunspell_free_list(Hunhandle*, char*** list, int n) {
    ++gFreeCalls;
    for (int i = 0; i < n; ++i) std::free((*list)[i]);
    std::free(*list);
    *list = nullptr;
}

#ifndef FAKE_HUNSPELL_PARTIAL
__attribute__((visibility("default"))) char* Hunspell_get_dic_encoding(Hunhandle*) {
    static char enc[] = "UTF-8";
    return enc;
}
#endif
}
