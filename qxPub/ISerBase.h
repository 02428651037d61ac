// Serial channel handed to the library by the host.
//
// The operation table is a binary contract: hosts compile their own channels
// against this header and the library calls the operations by slot.  Do not
// reorder, insert or remove virtual functions.
#ifndef QXPUB_ISERBASE_H
#define QXPUB_ISERBASE_H

// The tables and the record are laid out by hand.
// clang-format off
class ISerBase {
public:
    virtual ~ISerBase() {}                                  // slots 0-1
    virtual int SetSerDef(const char* def) = 0;             // slot 2  (host only)
    virtual int GetChannelType() = 0;                       // slot 3
    virtual const char* GetSerDef() = 0;                    // slot 4
    virtual int Open(int mode) = 0;                         // slot 5
    virtual int Close() = 0;                                // slot 6
    virtual int IsOpen() = 0;                               // slot 7
    virtual int GetHandle() = 0;                            // slot 8
    virtual int SetBaudRate(int baud) = 0;                  // slot 9  (host only)
    virtual int GetBaudRate() = 0;                          // slot 10 (host only)
    virtual int Drain() = 0;                                // slot 11 (host only)
    virtual int SetTimeouts(int interByteMs, int totalMs) = 0;  // slot 12
    virtual int Purge() = 0;                                // slot 13
    virtual int Read(char* buf, int len, int wait) = 0;     // slot 14
    virtual int Write(const void* buf, int len) = 0;        // slot 15
    virtual int WriteText(const char* text) = 0;            // slot 16
};

#endif
