#include "host/HostLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxhost {
namespace {

LibExports g_exports;
std::string g_path;  // as asked for (a path, or the soname)
std::string g_file;  // the file the loader took
std::string g_flash;
void* g_handle = nullptr;
int g_console[2] = {-1, -1};  // the library's console: read end, write end

// stat follows symbolic links, so a link to a regular file counts, while a folder does not.
bool IsFile(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExeDir() {
    char buf[4096];
    // readlink adds no terminator, so one byte of the buffer is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    char* slash = strrchr(buf, '/');
    if (!slash) return std::string();
    *slash = '\0';
    return buf;
}

// Whether folder `dir` is `root` or lies below it (both as the file system
// resolves them).
bool IsUnder(const std::string& dir, const std::string& root) {
    char a[PATH_MAX], b[PATH_MAX];
    if (!realpath(dir.c_str(), a) || !realpath(root.c_str(), b)) return false;
    const size_t n = strlen(b);
    return strncmp(a, b, n) == 0 && (a[n] == '\0' || a[n] == '/');
}

// The file the loader took for `h`: the path asked for, or where the soname
// was found.
std::string LoadedFile(void* h, const std::string& asked) {
    struct link_map* map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0])
        return asked;
    char real[PATH_MAX];
    return realpath(map->l_name, real) ? std::string(real) : std::string(map->l_name);
}

// Creates each prefix in turn: "/a/b" tries "/a", then "/a/b". The empty prefix before a leading
// slash is skipped. On failure errno still holds mkdir's cause, which PrepareFlash turns into its
// message.
bool MakeDirs(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    return true;
}

}  // namespace

const char kSoname[] = "libqxsm.so.1";

std::string FindLibrary(const std::string& explicitPath, std::string* tried) {
    std::string list;
    auto consider = [&](const std::string& p) {
        if (p.empty()) return false;
        if (!list.empty()) list += ", ";
        list += p;
        return IsFile(p);
    };
    std::string found;
    if (!explicitPath.empty()) {
        // An explicit choice is final: no silent fallback to another copy.
        if (consider(explicitPath)) found = explicitPath;
        if (tried) *tried = list;
        return found;
    }
    const char* env = getenv("QXSM_LIB");
    const std::string dir = ExeDir();
    std::vector<std::string> places;
    if (env && *env) places.push_back(env);
    if (!dir.empty()) {
        places.push_back(dir + "/" + kSoname);
        places.push_back(dir + "/libqxsm.so");
        // An installed qxsm-host: PREFIX/bin beside PREFIX/lib.
#ifdef QXSM_LIB_FROM_BIN
        places.push_back(dir + "/" QXSM_LIB_FROM_BIN "/" + kSoname);
#else
        places.push_back(dir + "/../lib/" + kSoname);
#endif
#ifdef QXSM_BUILD_DIR
        // The build tree's library, for programs that run from the build tree
        // alone (an installed copy never reaches into the build).
        const std::string build = QXSM_BUILD_DIR;
        if (IsUnder(dir, build)) places.push_back(QXSM_BUILD_LIB_PATH);
#endif
    }
    for (const std::string& p : places) {
        if (consider(p)) {
            found = p;
            break;
        }
    }
    if (tried) *tried = list;
    return found;
}

const LibExports* OpenLibrary(const std::string& explicitPath, const std::string& flash,
                              std::string* err) {
    std::string tried;
    const std::string path = FindLibrary(explicitPath, &tried);
    if (!path.empty()) return LoadLibrary(path, flash, err);
    if (!explicitPath.empty()) {
        *err = "libqxsm.so not found (tried: " + tried + "); give --lib PATH or set QXSM_LIB";
        return nullptr;
    }
    // Installed in the system's library path (LD_LIBRARY_PATH, ld.so.conf):
    // the loader finds it by its soname.
    const LibExports* lib = LoadLibrary(kSoname, flash, err);
    if (lib) return lib;
    *err = std::string("libqxsm.so not found (tried: ") + tried + ", and " + kSoname +
           " on the system's library path); give --lib PATH or set QXSM_LIB";
    return nullptr;
}

const LibExports* LoadLibrary(const std::string& path, const std::string& flash, std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;
    if (g_handle) {
        if (path != g_path) {
            *err = "library " + g_path + " is already loaded; cannot load " + path;
            return nullptr;
        }
        return &g_exports;
    }
    // The folder itself is made by PrepareFlash, once the unit file has
    // been checked: nothing is created for a unit that will not run.
    if (!flash.empty()) setenv("QXSM_FLASH_ROOT", flash.c_str(), 1);
    // The library's console lines come through a pipe of ours (it reads the
    // descriptor when it loads); both ends never block: a full pipe drops
    // lines rather than stopping a poll.
    if (g_console[0] < 0 && pipe2(g_console, O_CLOEXEC | O_NONBLOCK) == 0) {
        setenv("QXSM_CONSOLE_FD", std::to_string(g_console[1]).c_str(), 1);
    } else if (g_console[0] < 0) {
        g_console[0] = g_console[1] = -1;
    }
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        *err = "cannot load " + path + ": " + (e ? e : "unknown error");
        return nullptr;
    }
    LibExports ex;
    ex.dllType = reinterpret_cast<PFN_DllType>(dlsym(h, "DllType"));
    ex.dllNote = reinterpret_cast<PFN_DllNote>(dlsym(h, "DllNote"));
    ex.dllVersion = reinterpret_cast<PFN_DllVersion>(dlsym(h, "DllVersion"));
    ex.getManager = reinterpret_cast<PFN_GetSMManager>(dlsym(h, "GetSMManager"));
    ex.freeManager = reinterpret_cast<PFN_FreeSMManager>(dlsym(h, "FreeSMManager"));
    if (!ex.getManager || !ex.freeManager) {
        *err = path + " is not a module library (GetSMManager/FreeSMManager not exported)";
        dlclose(h);
        return nullptr;
    }
    g_handle = h;
    g_exports = ex;
    g_path = path;
    g_file = LoadedFile(h, path);
    g_flash = flash;
    return &g_exports;
}

bool PrepareFlash(std::string* err) {
    if (g_flash.empty()) return true;
    if (!MakeDirs(g_flash + "/tmp")) {
        *err = "cannot create " + g_flash + "/tmp for the runtime log: " + strerror(errno);
        return false;
    }
    // The unit's web folder, where a camera's snapshots go.
    if (!MakeDirs(g_flash + "/www/wwwpub/images")) {
        *err = "cannot create " + g_flash +
               "/www/wwwpub/images for the camera pictures: " + strerror(errno);
        return false;
    }
    return true;
}

const std::string& LoadedLibraryPath() {
    return g_file;
}

std::string TakeLibraryConsole() {
    std::string out;
    if (g_console[0] < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(g_console[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // empty (EAGAIN) or closed
    }
    return out;
}

}  // namespace qxhost
