// Deterministic search corpora, the same bytes in both builds: English-like
// prose (words of a fixed list in sentences, with commas, capitals and line
// breaks) and DNA-like text (A, C, G and T, uniformly at random).
//
// English word frequencies follow a steep skew towards the front of the
// list, as in real prose, so short words such as "the" and "of" dominate.
#pragma once

#include "bench.hpp"

namespace bench::corpus {

enum Kind : int { English = 0, Dna = 1 };

inline const char* const WORDS[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "it", "was", "for", "on", "are", "as", "with", "his",
    "they", "at", "be", "this", "from", "have", "or", "by", "one", "had", "not", "but", "what", "all", "were",
    "when", "we", "there", "can", "an", "your", "which", "their", "said", "if", "do", "will", "each", "about",
    "how", "up", "out", "them", "then", "she", "many", "some", "so", "these", "would", "other", "into", "has",
    "more", "her", "two", "like", "him", "see", "time", "could", "no", "make", "than", "first", "been", "its",
    "who", "now", "people", "my", "made", "over", "did", "down", "only", "way", "find", "use", "may", "water",
    "long", "little", "very", "after", "words", "called", "just", "where", "most", "know", "get", "through",
    "back", "much", "before", "go", "good", "new", "write", "our", "used", "me", "man", "too", "any", "day",
    "same", "right", "look", "think", "also", "around", "another", "came", "come", "work", "three", "word",
    "must", "because", "does", "part", "even", "place", "well", "such", "here", "take", "why", "things",
    "help", "put", "years", "different", "away", "again", "off", "went", "old", "number", "great", "tell",
    "men", "say", "small", "every", "found", "still", "between", "name", "should", "home", "big", "give",
    "air", "line", "set", "own", "under", "read", "last", "never", "us", "left", "end", "along", "while",
    "might", "next", "sound", "below", "saw", "something", "thought", "both", "few", "those", "always",
    "looked", "show", "large", "often", "together", "asked", "house", "world", "going", "want", "school",
    "important", "until", "form", "food", "keep", "children", "feet", "land", "side", "without", "boy",
    "once", "animals", "life", "enough", "took", "sometimes", "four", "head", "above", "kind", "began",
    "almost", "live", "page", "got", "earth", "need", "far", "hand", "high", "year", "mother", "light",
    "parts", "country", "father", "let", "night", "following", "picture", "being", "study", "second",
    "eyes", "soon", "times", "story", "boys", "since", "white", "days", "ever", "paper", "hard", "near",
    "sentence", "better", "best", "across", "during", "today", "others", "however", "sure", "means",
    "knew", "try", "told", "young", "miles", "sun", "ways", "thing", "whole", "hear", "example", "heard",
    "several", "change", "answer", "room", "sea", "against", "top", "turned", "learn", "point", "city",
    "play", "toward", "five", "using", "himself", "usually", "quartz", "jukebox", "zephyr", "rhythm",
};
constexpr size_t N_WORDS = sizeof WORDS / sizeof WORDS[0];

/// Fills `out[0, n)` with English-like prose from `rng`.
inline void english(u8* out, size_t n, Rng& rng) {
    size_t i = 0, column = 0;
    bool sentence_start = true;
    size_t words_left = 0;
    while (i < n) {
        if (words_left == 0) words_left = size_t(rng.range(4, 22));
        // Squaring a uniform fraction skews the choice towards the front.
        const u64 r = rng.range(0, 1023);
        const char* w = WORDS[(r * r * N_WORDS) >> 20];
        for (size_t k = 0; w[k] && i < n; ++k, ++column) {
            char c = w[k];
            if (k == 0 && sentence_start) c = char(c - 'a' + 'A');
            out[i++] = u8(c);
        }
        sentence_start = false;
        if (--words_left == 0) {
            if (i < n) out[i++] = '.', ++column;
            sentence_start = true;
        } else if (rng.range(0, 11) == 0) {
            if (i < n) out[i++] = ',', ++column;
        }
        if (i < n) {
            out[i++] = column >= 72 ? '\n' : ' ';
            column = column >= 72 ? 0 : column + 1;
        }
    }
}

/// Fills `out[0, n)` with DNA-like text from `rng`.
inline void dna(u8* out, size_t n, Rng& rng) {
    static const char BASES[4] = {'A', 'C', 'G', 'T'};
    size_t i = 0;
    while (i < n) {
        u64 r = rng.next();
        for (int k = 0; k < 32 && i < n; ++k, r >>= 2) out[i++] = u8(BASES[r & 3]);
    }
}

inline void generate(Kind kind, u8* out, size_t n, Rng& rng) {
    if (kind == English)
        english(out, n, rng);
    else
        dna(out, n, rng);
}

/// Another byte of the same alphabet in place of `b`: the next letter of
/// the same case, or the next base.
inline u8 mutate(u8 b) {
    if (b >= 'a' && b <= 'z') return b == 'z' ? u8('a') : u8(b + 1);
    if (b >= 'A' && b <= 'Z') {
        switch (b) {
            case 'A': return 'C';
            case 'C': return 'G';
            case 'G': return 'T';
            case 'T': return 'A';
            default: return b == 'Z' ? u8('A') : u8(b + 1);
        }
    }
    return b;
}

inline bool equal_at(const u8* text, const u8* needle, size_t m) {
    for (size_t k = 0; k < m; ++k)
        if (text[k] != needle[k]) return false;
    return true;
}

/// Changes `text` so that `needle` (which must contain a letter) occurs
/// nowhere in it: every occurrence gets one letter changed, until a pass
/// finds none. Returns whether anything changed. Naive and slow, for
/// building inputs only.
inline bool scrub(u8* text, size_t n, const u8* needle, size_t m) {
    size_t letter = 0;
    while (letter < m && mutate(needle[letter]) == needle[letter]) ++letter;
    bool any = false;
    for (bool changed = true; changed && m <= n;) {
        changed = false;
        for (size_t i = 0; i + m <= n; ++i) {
            if (text[i] == needle[0] && equal_at(text + i, needle, m)) {
                text[i + letter] = mutate(text[i + letter]);
                changed = any = true;
            }
        }
    }
    return any;
}

/// Scrubs `text` of every one of `count` needles; repeats, since removing
/// one needle may create another.
inline void scrub_all(u8* text, size_t n, const u8* const* needles, const size_t* lens, size_t count) {
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = 0; k < count; ++k) changed |= scrub(text, n, needles[k], lens[k]);
    }
}

}  // namespace bench::corpus
