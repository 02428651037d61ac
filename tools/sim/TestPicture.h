// The simulated camera's pictures: a test card (colour bars, a grey scale
// and a square that moves with every snapshot) encoded as a baseline JPEG
// file of its own.  The card is drawn in whole 8x8 blocks of one colour
// each, so every block is its mean alone (the DC coefficient) and the
// picture is exact at any quality.
#ifndef QXSM_TOOLS_SIM_TESTPICTURE_H
#define QXSM_TOOLS_SIM_TESTPICTURE_H

#include <cstdint>
#include <vector>

namespace qxsim {

// A baseline JPEG (JFIF, YCbCr 4:4:4, Huffman coded) of `width` x `height`
// pixels (rounded up to whole blocks, 8 to 2048), snapshot number `shot`.
std::vector<uint8_t> TestPictureJpeg(int width, int height, unsigned shot);

}  // namespace qxsim

#endif
