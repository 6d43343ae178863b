// Writes the float corpora that the musl-side tests read, using glibc's
// conversions as the reference (compiled with the system's g++ against
// glibc, not with the Quor toolchain).
//
//   make_corpus OUTDIR
//
// OUTDIR/parse.txt, one case a line: "f16 f32 f64 text", the three values'
// bit patterns in hex as glibc's strtod/strtof round the text (fast_float
// cross-checks both when its header is installed; f16 is derived exactly
// from strtod under the three rounding modes).
//
// OUTDIR/exact.txt, one case a line:
//   "d BITS PE PF ESTR FSTR" (f64) or "f BITS PE PF ESTR FSTR" (f32)
// where ESTR is snprintf("%.*e", PE, v) and FSTR snprintf("%.*f", PF, v).
#include <cfenv>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
#define HAVE_FAST_FLOAT 1
#endif

namespace {

uint64_t rng_state = 0x5eed5eed12345678ull;
uint64_t next() {  // splitmix64
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
uint64_t below(uint64_t n) { return next() % n; }

double bits_to_f64(uint64_t b) { return __builtin_bit_cast(double, b); }
float bits_to_f32(uint32_t b) { return __builtin_bit_cast(float, b); }

uint64_t random_finite_f64() {
    for (;;) {
        uint64_t b = next();
        if (((b >> 52) & 0x7FF) != 0x7FF) return b;
    }
}
uint32_t random_finite_f32() {
    for (;;) {
        uint32_t b = static_cast<uint32_t>(next());
        if (((b >> 23) & 0xFF) != 0xFF) return b;
    }
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, f);
    vsnprintf(s.data(), s.size(), f, ap);
    va_end(ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

double strtod_mode(const std::string& s, int mode) {
    fesetround(mode);
    double d = strtod(s.c_str(), nullptr);
    fesetround(FE_TONEAREST);
    return d;
}

// binary16 nearest to the decimal s, from its binary64 roundings: only an
// exact binary16 midpoint needs to know which side of it the decimal lies.
uint16_t f16_of(const std::string& s) {
    double d = strtod(s.c_str(), nullptr);
    if (std::isnan(d)) return std::signbit(d) ? 0xFE00 : 0x7E00;
    bool neg = std::signbit(d);
    double a = std::fabs(d);
    uint16_t sign = neg ? 0x8000 : 0;
    if (std::isinf(a)) return sign | 0x7C00;
    if (a == 0) return sign;
    int ex;
    std::frexp(a, &ex);                    // a = f · 2^ex, f in [0.5, 1)
    int q = ex - 11 < -24 ? -24 : ex - 11;  // the binary16 ulp at a
    double scaled = std::ldexp(a, -q);
    double n = std::floor(scaled);
    double frac = scaled - n;
    if (frac > 0.5) {
        n += 1;
    } else if (frac == 0.5) {
        double down = strtod_mode(s, FE_DOWNWARD), up = strtod_mode(s, FE_UPWARD);
        if (down == up) {
            if (std::fmod(n, 2.0) != 0) n += 1;  // exact tie: to even
        } else if (d == (neg ? up : down)) {
            n += 1;  // the decimal's magnitude lies above the midpoint
        }
    }
    double v = std::ldexp(n, q);
    if (v > 65504) return sign | 0x7C00;
    return sign | __builtin_bit_cast(uint16_t, static_cast<_Float16>(v));
}

FILE* parse_out;
long parse_lines = 0;

void parse_case(const std::string& s) {
    double d = strtod(s.c_str(), nullptr);
    float f = strtof(s.c_str(), nullptr);
#ifdef HAVE_FAST_FLOAT
    double fd;
    float ff;
    // fast_float takes no '+' sign.
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto rd = fast_float::from_chars(b, s.data() + s.size(), fd);
    auto rf = fast_float::from_chars(b, s.data() + s.size(), ff);
    bool ok = rd.ec == std::errc() && rf.ec == std::errc() && rd.ptr == s.data() + s.size() &&
              __builtin_bit_cast(uint64_t, fd) == __builtin_bit_cast(uint64_t, d) &&
              __builtin_bit_cast(uint32_t, ff) == __builtin_bit_cast(uint32_t, f);
    // fast_float reads "inf"/"nan" with their signs alike; ignore NaN payloads.
    if (!ok && !(std::isnan(d) && std::isnan(fd))) {
        fprintf(stderr, "strtod and fast_float disagree on %s\n", s.c_str());
        exit(1);
    }
#endif
    fprintf(parse_out, "%04x %08x %016llx %s\n", f16_of(s), __builtin_bit_cast(uint32_t, f),
            static_cast<unsigned long long>(__builtin_bit_cast(uint64_t, d)), s.c_str());
    ++parse_lines;
}

// The exact decimal expansion of a long double value (every binary64 and
// every midpoint of two binary64 values is one) with n significant digits.
std::string exact_digits(long double v, int n) { return fmt("%.*Le", n - 1, v); }

// Splits "d.ddddde±x" into its digits and exponent.
void split_e(const std::string& e, std::string& digits, int& exp10) {
    size_t epos = e.find('e');
    digits.clear();
    for (size_t i = 0; i < epos; ++i)
        if (e[i] >= '0' && e[i] <= '9') digits += e[i];
    exp10 = atoi(e.c_str() + epos + 1);
}

// A decimal text of `digits` (d1 d2 ...) with value 0.d × 10^(exp10 + 1),
// written with the point after the first digit.
std::string as_text(const std::string& digits, int exp10) {
    return digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exp10);
}

void parse_corpus() {
    // Random bit patterns, as glibc prints them.
    for (int i = 0; i < 30000; ++i) parse_case(fmt("%.17g", bits_to_f64(random_finite_f64())));
    for (int i = 0; i < 10000; ++i) parse_case(fmt("%.*g", 1 + static_cast<int>(below(16)), bits_to_f64(random_finite_f64())));
    for (int i = 0; i < 10000; ++i) parse_case(fmt("%.9g", static_cast<double>(bits_to_f32(random_finite_f32()))));
    // Short decimals of every size.
    for (int i = 0; i < 10000; ++i) {
        uint64_t m = below(1ull << (1 + below(63)));
        int e = static_cast<int>(below(700)) - 350;
        parse_case(fmt("%llue%d", static_cast<unsigned long long>(m), e));
    }
    for (int i = 0; i < 5000; ++i) {
        uint64_t m = below(100000000);
        parse_case(fmt("%llu.%llue%d", static_cast<unsigned long long>(below(1000)), static_cast<unsigned long long>(m),
                       static_cast<int>(below(80)) - 40));
    }
    // Long expansions, 20 to 800 digits: exact values, the midpoints between
    // neighbours, and each nudged by one unit in the last place written.
    for (int i = 0; i < 3000; ++i) {
        uint64_t b = random_finite_f64() & 0x7FFFFFFFFFFFFFFFull;
        if (i % 3 == 0) b &= 0x801FFFFFFFFFFFFFull | (below(8) << 52);  // subnormals and tiny normals
        double x = bits_to_f64(b);
        double y = std::nextafter(x, INFINITY);
        if (std::isinf(y)) continue;
        long double mid = (static_cast<long double>(x) + static_cast<long double>(y)) / 2;
        int n = 20 + static_cast<int>(below(781));
        std::string digits;
        int e10;
        split_e(exact_digits(i % 2 ? mid : static_cast<long double>(x), n), digits, e10);
        parse_case(as_text(digits, e10));
        // one unit up and down in the last written digit
        std::string up = digits, down = digits;
        for (size_t k = up.size(); k-- > 0;) {
            if (up[k] == '9') { up[k] = '0'; continue; }
            up[k]++;
            break;
        }
        for (size_t k = down.size(); k-- > 0;) {
            if (down[k] == '0') { down[k] = '9'; continue; }
            down[k]--;
            break;
        }
        if (up[0] != '0') parse_case(as_text(up, e10));
        if (down[0] != '0') parse_case(as_text(down, e10));
    }
    // binary32 midpoints (exact in binary64) and their neighbours.
    for (int i = 0; i < 3000; ++i) {
        float x = bits_to_f32(random_finite_f32() & 0x7FFFFFFF);
        float y = std::nextafter(x, INFINITY);
        if (std::isinf(y)) continue;
        double mid = (static_cast<double>(x) + static_cast<double>(y)) / 2;
        std::string digits;
        int e10;
        split_e(exact_digits(mid, 200), digits, e10);
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        parse_case(as_text(digits, e10));
        parse_case(as_text(digits + "0000000000000000000000001", e10));
        std::string d2 = digits;
        if (d2.back() > '0') {
            d2.back()--;
            parse_case(as_text(d2 + "99999999999999999999", e10));
        }
    }
    // Hand-made cases: boundaries, halfway points, long inputs.
    const char* fixed[] = {
        "0", "-0", "0.0", "1", "1.", ".5", "+.5e-1", "1E3", "001", "1e400", "-1e400", "1e-400", "-1e-400",
        "0.1", "9007199254740993", "9007199254740993.0000000000000000001", "9007199254740992.9999999999999999999",
        "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623158e308",
        "1.7976931348623159e308", "3.4028234663852886e38", "3.4028235677973366e38", "3.4028235677973367e38",
        "1.40129846e-45", "7.0064923216240854e-46", "7.0064923216240862e-46", "1.1754943508222875e-38",
        "65504", "65519.99", "65520", "65520.01", "5.960464477539063e-8", "2.9802322387695312e-8",
        "2.9802322387695313e-8", "1e99999999999", "1e-99999999999", "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000000001", "1e23", "8.589973e9", "4.35e-6", "1e-45", "1e-46",
        "7.006492321624085354618647916449580656401309709382578858785341419448955413429303e-46",
        "4.940656458412465441765687928682213723650598026143247644255856825006755072702087518652998363616359923797965646954457177309266567103559397963987747960107818781263007131903114045278458171678489821036887186360569987307230500063874091535649843873124733972731696151400317153853980741262385655911710266585566867681870395603106249319452715914924553293054565444011274801297099995419319894090804165633245247571478690147267801593552386115501348035264934720193790268107107491703332226844753335720832431936092382893458368060106011506169809753078342277318329247904982524730776375927247874656084778203734469699533647017972677717585125660551199131504891101451037862738167250955837389733598993664809941164205702637090279242767544565229087538682506419718265533447265625e-324",
        "inf", "-inf", "INF", "Infinity", "-infinity", "iNfInItY",
    };
    for (const char* s : fixed) parse_case(s);
    // 2^-1075 (half the smallest subnormal: a tie that goes to zero) and
    // its neighbourhood, exactly.
    {
        std::string digits;
        int e10;
        split_e(exact_digits(std::ldexp(1.0L, -1075), 760), digits, e10);
        while (digits.back() == '0') digits.pop_back();
        parse_case(as_text(digits, e10));
        parse_case(as_text(digits + "1", e10));
        parse_case(as_text(digits.substr(0, digits.size() - 1) + "4999999", e10));
        split_e(exact_digits(std::ldexp(3.0L, -1075), 760), digits, e10);  // 1.5 subnormal units: to even, 2
        while (digits.back() == '0') digits.pop_back();
        parse_case(as_text(digits, e10));
    }
    // Very long inputs.
    parse_case("1" + std::string(5000, '0') + "e-5000");
    parse_case("0." + std::string(5000, '0') + "1e5001");
    parse_case("0." + std::string(5000, '0') + "1e5000");
    {
        std::string s;
        for (int i = 0; i < 4000; ++i) s += static_cast<char>('0' + (i * 7 + 3) % 10);
        parse_case(s);
        parse_case(s + "e-4000");
        parse_case("0." + s);
        parse_case(s.substr(0, 2000) + "." + s.substr(2000) + "e-2300");
    }
    parse_case(std::string(3000, '0') + "1.5");
    parse_case("9" + std::string(800, '9') + "e-500");
}

FILE* exact_out;

void exact_case(bool is_f32, uint64_t bits, int pe, int pf) {
    double v = is_f32 ? static_cast<double>(bits_to_f32(static_cast<uint32_t>(bits))) : bits_to_f64(bits);
    std::string e = fmt("%.*e", pe, v), f = fmt("%.*f", pf, v);
    if (is_f32)
        fprintf(exact_out, "f %08x %d %d %s %s\n", static_cast<unsigned>(bits), pe, pf, e.c_str(), f.c_str());
    else
        fprintf(exact_out, "d %016llx %d %d %s %s\n", static_cast<unsigned long long>(bits), pe, pf, e.c_str(),
                f.c_str());
}

void exact_corpus() {
    auto prec = [] { return static_cast<int>(below(41)); };
    for (int i = 0; i < 6000; ++i) exact_case(false, random_finite_f64(), prec(), prec());
    // Values of ordinary size, where fixed notation shows the digits.
    for (int i = 0; i < 6000; ++i) {
        double x = std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(below(120)) - 100);
        exact_case(false, __builtin_bit_cast(uint64_t, (i & 1) ? -x : x), prec(), prec());
    }
    for (int i = 0; i < 3000; ++i) exact_case(true, random_finite_f32(), prec(), prec());
    // Ties: k / 2^n ends in the digit 5 at decimal position n, so at
    // precision n − 1 it lies exactly halfway.
    for (int i = 0; i < 4000; ++i) {
        int n = 1 + static_cast<int>(below(30));
        uint64_t k = (next() >> (12 + below(30))) | 1;
        double x = std::ldexp(static_cast<double>(k), -n);
        std::string full = fmt("%.*e", 60, x), digits;
        int e10;
        split_e(full, digits, e10);
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        int sig = static_cast<int>(digits.size());
        exact_case(false, __builtin_bit_cast(uint64_t, x), sig > 1 ? sig - 2 : 0, n - 1);
    }
    const double fixed[] = {0.125, 0.5, 1.5, 2.5, 0.35, -0.001, 1e-7, 1e20, 5e-324, 1.7976931348623157e308, 0.0, -0.0};
    for (double x : fixed)
        for (int p = 0; p <= 40; p += 1) exact_case(false, __builtin_bit_cast(uint64_t, x), p, p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    parse_out = fopen((dir + "/parse.txt").c_str(), "w");
    exact_out = fopen((dir + "/exact.txt").c_str(), "w");
    if (!parse_out || !exact_out) {
        perror("fopen");
        return 1;
    }
    parse_corpus();
    exact_corpus();
    if (fclose(parse_out) != 0 || fclose(exact_out) != 0) {
        perror("fclose");
        return 1;
    }
    return 0;
}
