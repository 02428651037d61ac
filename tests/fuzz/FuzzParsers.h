// The parser targets: the library's frame and text routines against their
// definitions (each a reference written from the routine's contract), the
// reference host's unit-file reader and the simulator's files.  Each takes
// the whole input and gives "" or what was wrong.  Output buffers are heap
// blocks of exactly the size a routine's contract promises, so that the
// address sanitizer sees a write one byte past it.
#ifndef QXSM_TESTS_FUZZ_FUZZPARSERS_H
#define QXSM_TESTS_FUZZ_FUZZPARSERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxfuzz {

// CRC-16/MODBUS, written from its definition (the references' and the
// refusal rules' own, not the library's).
uint16_t Crc16(const uint8_t* p, size_t n);

std::string ParseAscii2Rtu(const uint8_t* data, size_t size);
std::string ParseYdChk(const uint8_t* data, size_t size);
std::string ParseHexVal(const uint8_t* data, size_t size);
std::string ParseAsciiStr2HexStr(const uint8_t* data, size_t size);
std::string ParseBufFromStr(const uint8_t* data, size_t size);
std::string ParseCharsets(const uint8_t* data, size_t size);
std::string ParseUnitFile(const uint8_t* data, size_t size);
std::string ParseSimIni(const uint8_t* data, size_t size);
std::string ParseSimImage(const uint8_t* data, size_t size);
std::string ParseSimTranscript(const uint8_t* data, size_t size);
std::string ParseGsmDecode(const uint8_t* data, size_t size);
std::string ParseGsmEncode(const uint8_t* data, size_t size);
std::string ParseRmtPacket(const uint8_t* data, size_t size);

}  // namespace qxfuzz

#endif
