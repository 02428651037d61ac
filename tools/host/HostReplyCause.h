// Why a poll failed, from the bytes the host's own channel saw (the host
// shares no code with the library): nothing sent, nothing came, or what was
// wrong with what came, for Modbus RTU and TCP, the UPSs' text protocols and
// the framed UPS protocol.  The table of the host shows it in brackets, the
// JSON as "reply".
#ifndef QXSM_TOOLS_HOST_HOSTREPLYCAUSE_H
#define QXSM_TOOLS_HOST_HOSTREPLYCAUSE_H

#include <string>
#include <vector>

#include "host/HostExchange.h"

namespace qxhost {

using Bytes = std::vector<unsigned char>;

// A Modbus exchange: "no answer", "exception 02", "bad checksum",
// "another unit's answer (unit 5)", "too short (4 bytes)", "wrong byte
// count (4 for 3 registers)", for Modbus TCP also "another transaction's
// answer (id 7)"; "" when the request was not a Modbus frame (or the answer
// looked sound).
std::string DescribeModbusReply(const Bytes& request, const Bytes& reply);

// A text exchange (a query of a UPS's text protocol): "no answer", "44
// bytes without the terminator CR", "17 bytes, not text (wrong baud rate
// or parity?)", "an answer that does not start with '(': '#220.0 ...'",
// "an answer that does not end with CR LF"; "" when the request was not a
// known query (or the answer looked sound).
std::string DescribeLineReply(const Bytes& request, const Bytes& reply);

// A framed exchange (the UPS-III's EA L L EA ... sum 16): "no answer", "an
// answer that does not start with EA (7F ...)", "a frame with a bad length
// byte (2F then 2E)", "a frame cut short (30 of 53 bytes)", "a frame with a
// bad end byte (17, not 16)", "a frame too short for its data (12 data
// bytes, 47 needed)"; "" when the request was not such a frame.
std::string DescribeFrameReply(const Bytes& request, const Bytes& reply);

// The cause of a failed poll from what its channel carried: "nothing
// sent" when the module wrote nothing, "the request could not be written"
// for a write that put nothing on the line, else the description of the
// last request's answer by its protocol, "no answer" when nothing came,
// and "an answer the module refused: ..." for one none of the rules fault.
std::string DescribeFailure(const ExchangeLog& log);

}  // namespace qxhost

#endif
