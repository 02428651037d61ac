// A power cut under SQLite: a VFS over the default one (made the default
// while a PowerCut lives) that remembers, for every file, what each write
// since the file's last sync overwrote.  Once the power is cut (at once, or
// at the n-th write from a point on) nothing more reaches the disk: every
// write, sync, truncation and deletion fails.  Restore(), after the
// connections are closed, puts every file back as its last sync left it
// (the writes no sync covered are undone, newest first) and removes the
// shared-memory index files, which live in RAM on a unit.  What a flash
// card keeps after the power went is then on the disk for a fresh
// connection to open.
#ifndef QXSM_TESTS_BENCH_POWERCUT_H
#define QXSM_TESTS_BENCH_POWERCUT_H

#include <memory>
#include <string>

#include "bench/VfsLayer.h"

namespace bench {

class PowerCut {
public:
    PowerCut();   // registers the VFS as the default
    ~PowerCut();  // the previous default again
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;

    // The power goes at the `n`-th write from now (1: the next one): that
    // write and all later ones never reach the disk.
    void CutAtWrite(long n);
    void Cut();
    bool IsCut() const;
    // Writes since the VFS was made default (those refused after a cut too).
    long Writes() const;
    // The files as their last syncs left them; call it once the connections
    // are closed.  False with *err when a file could not be put back.
    bool Restore(std::string* err);

private:
    std::unique_ptr<VfsLayer> m_layer;
};

}  // namespace bench

#endif
