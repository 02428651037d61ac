// Rewrites a UTF-8 source file for a compiler without a GBK execution
// character set (clang): every non-ASCII character becomes its GBK bytes as
// octal escapes ("\316\302"), which is what -fexec-charset=GBK makes of the
// characters in a string literal; in a comment they are harmless text.  An
// octal escape takes at most three digits, so a digit after it stays a digit.
//
//   gbk_escape IN OUT
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gbk_escape IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "gbk_escape: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        perror("gbk_escape: iconv_open");
        return 1;
    }
    std::string out;
    out.reserve(src.size() * 2);
    for (size_t i = 0; i < src.size();) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + len > src.size()) len = src.size() - i;
        std::string ch = src.substr(i, len);
        char gbk[8];
        char* pin = &ch[0];
        size_t inLeft = ch.size();
        char* pout = gbk;
        size_t outLeft = sizeof gbk;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) {
            out += '?';  // not in GBK: only possible in a comment
        } else {
            for (char* p = gbk; p < pout; ++p) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\%03o", static_cast<unsigned char>(*p));
                out += esc;
            }
        }
        i += len;
    }
    iconv_close(cd);
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o << out;
    return o ? 0 : 1;
}
