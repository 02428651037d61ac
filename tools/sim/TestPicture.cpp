#include "sim/TestPicture.h"

#include <algorithm>

namespace qxsim {

namespace {

struct Rgb {
    int r, g, b;
};

// The card's colour at block (bx, by) of a card of bw x bh blocks.
Rgb CardColour(int bx, int by, int bw, int bh, unsigned shot) {
    static const Rgb kBars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};
    const int bars = static_cast<int>(sizeof kBars / sizeof kBars[0]);
    // The moving square: two blocks wide, in the bars' half.
    const int span = bw > 2 ? bw - 2 : 1;
    const int sx = static_cast<int>(shot % static_cast<unsigned>(span));
    const int sy = bh / 4;
    if (bx >= sx && bx < sx + 2 && by >= sy && by < sy + 2) return Rgb{16, 16, 16};
    if (by < bh * 2 / 3) return kBars[bx * bars / bw];
    // A grey scale below the bars.
    const int v = 16 + bx * 219 / (bw > 1 ? bw - 1 : 1);
    return Rgb{v, v, v};
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : m_out(out) {}
    void Put(unsigned code, int len) {
        for (int i = len - 1; i >= 0; --i) {
            m_acc = (m_acc << 1) | ((code >> i) & 1u);
            if (++m_bits == 8) Flush();
        }
    }
    // Pads the last byte with ones.
    void End() {
        while (m_bits) Put(1, 1);
    }

private:
    void Flush() {
        const uint8_t b = static_cast<uint8_t>(m_acc);
        m_out->push_back(b);
        if (b == 0xFF) m_out->push_back(0x00);  // a stuffed byte
        m_acc = 0;
        m_bits = 0;
    }
    std::vector<uint8_t>* m_out;
    unsigned m_acc = 0;
    int m_bits = 0;
};

// The standard DC tables (code lengths per category 0 to 11).
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Every block's AC coefficients are zero: the AC table holds the end of
// block alone, a one-bit code.
const uint8_t kAcBits[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Huffman {
    unsigned code[12];
    int len[12];
};

Huffman Codes(const uint8_t bits[16]) {
    Huffman h{};
    unsigned code = 0;
    int symbol = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < bits[l - 1]; ++i, ++symbol) {
            h.code[symbol] = code++;
            h.len[symbol] = l;
        }
        code <<= 1;
    }
    return h;
}

void Word(std::vector<uint8_t>* o, int v) {
    o->push_back(static_cast<uint8_t>(v >> 8));
    o->push_back(static_cast<uint8_t>(v));
}

void HuffmanSegment(std::vector<uint8_t>* o, int classId, const uint8_t bits[16], int symbols) {
    o->insert(o->end(), {0xFF, 0xC4});
    Word(o, 2 + 1 + 16 + symbols);
    o->push_back(static_cast<uint8_t>(classId));
    o->insert(o->end(), bits, bits + 16);
    for (int s = 0; s < symbols; ++s) o->push_back(static_cast<uint8_t>(s));
}

// A difference of DC values: its category and its bits.
void PutDc(BitWriter* w, const Huffman& h, int diff) {
    const int mag = diff < 0 ? -diff : diff;
    int cat = 0;
    while ((1 << cat) <= mag) ++cat;
    w->Put(h.code[cat], h.len[cat]);
    if (cat) w->Put(static_cast<unsigned>(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
}

}  // namespace

std::vector<uint8_t> TestPictureJpeg(int width, int height, unsigned shot) {
    const int bw = (std::clamp(width, 8, 2048) + 7) / 8;
    const int bh = (std::clamp(height, 8, 2048) + 7) / 8;
    std::vector<uint8_t> o = {0xFF, 0xD8,                                            // SOI
                              0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,  // APP0
                              0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    // One quantisation table of ones: a block's mean is kept exactly.
    o.insert(o.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    o.insert(o.end(), 64, 1);
    // Frame: 8 bits, the size, three components of one block each, table 0.
    o.insert(o.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    Word(&o, bh * 8);
    Word(&o, bw * 8);
    o.insert(o.end(), {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
    HuffmanSegment(&o, 0x00, kDcLumaBits, 12);
    HuffmanSegment(&o, 0x01, kDcChromaBits, 12);
    HuffmanSegment(&o, 0x10, kAcBits, 1);
    // The scan: Y with tables 0/0, Cb and Cr with DC table 1 and AC table 0.
    o.insert(o.end(),
             {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x10, 0x03, 0x10, 0x00, 0x3F, 0x00});
    const Huffman luma = Codes(kDcLumaBits), chroma = Codes(kDcChromaBits);
    const Huffman ac = Codes(kAcBits);
    BitWriter w(&o);
    int prev[3] = {0, 0, 0};
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            const Rgb c = CardColour(bx, by, bw, bh, shot);
            // JFIF's YCbCr; a flat block's DC coefficient is 8 x (value - 128).
            const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
            const double cb = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
            const double cr = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
            const double comp[3] = {y, cb, cr};
            for (int k = 0; k < 3; ++k) {
                const int dc =
                    static_cast<int>((comp[k] - 128) * 8 + (comp[k] >= 128 ? 0.5 : -0.5));
                PutDc(&w, k == 0 ? luma : chroma, dc - prev[k]);
                prev[k] = dc;
                w.Put(ac.code[0], ac.len[0]);  // end of block
            }
        }
    }
    w.End();
    o.insert(o.end(), {0xFF, 0xD9});  // EOI
    return o;
}

}  // namespace qxsim
