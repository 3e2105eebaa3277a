// Loading a device library DLL and taking its functions by ordinal.
#include "usb/win32/dll_library.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "omra/omra.h"

namespace omra::usb::win32 {

namespace {

// The longest path GetModuleFileNameW can give, in characters.
constexpr DWORD kLongestPath = 32768;

// The folder of a file's full path, with its closing backslash; empty for a
// path with no folder.
std::wstring folderOf(std::wstring path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    path.resize(slash + 1);
    return path;
}

// The folder holding a loaded module (null: the process's program).
std::wstring moduleFolder(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return folderOf(path);
        }
        // Cut short: ask again with room for the longest path.
        if (path.size() >= kLongestPath) return {};
        path.resize(kLongestPath);
    }
}

// The module this code is linked into: omra.dll, or the program that links
// the library statically.
HMODULE thisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleFolder), &module)) {
        return nullptr;
    }
    return module;
}

std::wstring systemFolder() {
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), size);
    if (length == 0 || length >= size) return {};
    path.resize(length);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

bool sameFolder(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Where a device library may come from, in order: beside this library,
// beside the program, the system folder. Never the current folder or PATH,
// where anyone who can write a file could plant one.
std::vector<std::wstring> trustedFolders() {
    std::vector<std::wstring> folders;
    const HMODULE self = thisModule();
    for (const std::wstring &folder :
         {self ? moduleFolder(self) : std::wstring(), moduleFolder(nullptr), systemFolder()}) {
        if (folder.empty()) continue;
        bool seen = false;
        for (const std::wstring &earlier : folders) seen = seen || sameFolder(earlier, folder);
        if (!seen) folders.push_back(folder);
    }
    return folders;
}

// How a device library's own imports are found (FTCSPI.dll takes
// FTD2XX.dll): from its folder, the program's and the system folder. A
// Windows without the search flags (Windows 7 before KB2533623) has no
// AddDllDirectory; there its imports are searched from its folder first.
DWORD importSearchFlags() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const bool searchFlags = kernel && GetProcAddress(kernel, "AddDllDirectory");
    return searchFlags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                             LOAD_LIBRARY_SEARCH_SYSTEM32
                       : LOAD_WITH_ALTERED_SEARCH_PATH;
}

// The device library from the first trusted folder that holds one which
// loads, by its full path; null when none does.
HMODULE loadTrusted(const char *fileName) {
    const std::wstring name(fileName, fileName + std::char_traits<char>::length(fileName));
    const DWORD flags = importSearchFlags();
    for (const std::wstring &folder : trustedFolders()) {
        const std::wstring path = folder + name;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags)) return module;
    }
    return nullptr;
}

}  // namespace

Status missingLibraryStatus() { return OMRA_ERR_DEVICE_LIBRARY; }

void *DllLibrary::module() {
    if (!tried_) {
        tried_ = true;
        module_ = loadTrusted(fileName_);
    }
    return module_;
}

void (*DllLibrary::address(unsigned ordinal))() {
    if (!module()) return nullptr;
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module_),
                                  MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    // Through the untyped function pointer, which every typed one converts from.
    return reinterpret_cast<void (*)()>(proc);
}

void (*DllLibrary::address(const char *name))() {
    if (!module()) return nullptr;
    return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

}  // namespace omra::usb::win32
