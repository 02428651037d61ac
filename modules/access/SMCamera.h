// Serial JPEG camera on RS-485/RS-232 (requests 56 00 ..., answers 76 00
// ...): DoFunc resets and sets the camera up, every poll freezes a frame,
// asks its length, reads the whole picture and stores it as a file named by
// the local time in the unit's picture folder; DataUpd records the file
// name in tbCamera.
#ifndef QXSM_MODULES_ACCESS_SMCAMERA_H
#define QXSM_MODULES_ACCESS_SMCAMERA_H

#include <cstdint>

#include "core/SMBase.h"

class CSMCamera : public CSMBase {
public:
    CSMCamera();
    ~CSMCamera() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The block Data() returns: the last picture's length (its low 16 bits)
    // and file name, 52 bytes.
    struct Values {
        uint16_t nPicLen;
        char szPicName[50];
    };
    // One picture answer at the most: header, picture and trailer.
    enum { kPicBufSize = 204800 };

private:
    // The set-up steps of DoFunc; 1 when the camera took the step.
    int Reset(ISerBase* ser);
    int ResumeFrame(ISerBase* ser);
    int Compression(ISerBase* ser);
    int ImageSize(ISerBase* ser);
    // The snapshot steps of DataGet.
    int Freeze(ISerBase* ser);
    int PictureLength(ISerBase* ser, uint32_t* len, unsigned char lenBytes[4]);
    int ReadPicture(ISerBase* ser, uint32_t len, const unsigned char lenBytes[4], int* got);
    // Writes the `len` picture bytes to the file of `name`; false (and no
    // file left) when it cannot be written whole.
    bool SavePicture(const char* name, const unsigned char* pic, uint32_t len);

    Values m_val;
    unsigned char* m_pPicBuf;
};

#endif
