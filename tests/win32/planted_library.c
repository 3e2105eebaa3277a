/* A device library planted where none may be loaded from (the current
 * folder, a folder on PATH). Loading it leaves a record beside it, a file
 * named after it with ".loaded" added, for the test to find. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH + 8];
        const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            lstrcatA(path, ".loaded");
            HANDLE record = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, NULL);
            if (record != INVALID_HANDLE_VALUE) CloseHandle(record);
        }
    }
    return TRUE;
}
