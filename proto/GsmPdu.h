// The SMS PDU codec and the send dialogue of a modem in PDU mode.  The
// exported part is declared in qxPub/SMAlarm.h; these are the library's own
// steps and the paces of the dialogue.
#ifndef QXSM_PROTO_GSMPDU_H
#define QXSM_PROTO_GSMPDU_H

#include "SMAlarm.h"

// The dialogue's paces, in ms.
namespace gsm_pace {
constexpr unsigned kPrompt = 500;      // after "AT+CMGS=n\r", for the "> " prompt
constexpr unsigned kAfterUnit = 1500;  // after the unit and its Ctrl-Z
constexpr unsigned kBeforeCheck = 5000;
constexpr int kCheckReadWait = 10000;   // the Read wait of the completion check
constexpr unsigned kAfterError = 2500;  // after "AT+CMEE?\r"
constexpr unsigned kBetweenParts = 2500;
constexpr unsigned kAfterNoPrompt = 500;  // after "AT+CMEE=?"
}  // namespace gsm_pace

// srand(time) and rand() % n (0 for n <= 0): the reference of a long message.
int getRandom(int n);
// The completion check after a unit: 1 "OK", 2 an answer without it, 0 none.
int endSendSms(ISerBase* ser);

// The bytes of the zero-terminated text `in`, at most `cap` of them, not
// ending inside a GBK character: the length of the longest whole-character
// prefix (a lead byte 0x81..0xFE takes the byte after it).
int GbkFit(const char* in, int cap);

#endif
