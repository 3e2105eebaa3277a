/* A host that loads omra.dll by its full path, from a folder of its own,
 * while its current folder and a folder on PATH hold planted device
 * libraries. It searches for the boards and checks which device libraries
 * the search loaded. Its case folder (the parent of its own) holds
 *   host\       this program, and the stand-ins when they lie beside it;
 *   omra\       omra.dll, and the stand-ins when they lie beside it;
 *   planted\    cwd\ and path\, each with a planted FTCSPI.dll and
 *               FTD2XX.dll; the host works in cwd\, path\ is first on PATH;
 *   stand-ins\  the stand-ins for the system folder.
 *
 * usage: dll_search_host STATUS [FROM]
 *   STATUS is the search's expected status; FROM (omra, host or system),
 *   where both device libraries must have come from. No planted library
 *   may be loaded.
 * usage: dll_search_host --planted-control
 *   Loads FTCSPI.dll by its bare name, as Windows' default search would,
 *   and expects the planted one: the records work.
 * usage: dll_search_host --in-system-folder STATUS [FROM]
 *   Puts the stand-ins in the system folder, runs "dll_search_host STATUS
 *   [FROM]" as a child, and removes them again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "omra/omra.h"

#if defined(_WIN64)
/* x64: the D2XX library alone. */
static const char *const kDeviceLibraries[] = {"FTD2XX.dll"};
static const char *const kStandIns[] = {"FTD2XX.dll", "omra_standin_bench.dll"};
#else
static const char *const kDeviceLibraries[] = {"FTCSPI.dll", "FTD2XX.dll"};
static const char *const kStandIns[] = {"FTCSPI.dll", "FTD2XX.dll", "omra_standin_bench.dll"};
#endif
#define COUNT(a) ((int)(sizeof(a) / sizeof(a)[0]))
/* What is planted: both names, whichever this build loads. */
static const char *const kPlanted[] = {"FTCSPI.dll", "FTD2XX.dll"};

typedef int32_t(OMRA_CALL *SearchBoard)(uint32_t *, void **, uint32_t *, uint8_t *);

/* The case folder, with no closing backslash. */
static char caseFolder[MAX_PATH];

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "dll_search_host: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

/* CASE\sub\name (name may be empty). */
static void inCase(char *out, size_t size, const char *sub, const char *name) {
    snprintf(out, size, "%s\\%s%s%s", caseFolder, sub, name[0] ? "\\" : "", name);
}

static void cutLastPart(char *path) {
    char *slash = strrchr(path, '\\');
    if (slash) *slash = '\0';
}

static int findCaseFolder(void) {
    const DWORD length = GetModuleFileNameA(NULL, caseFolder, sizeof caseFolder);
    if (length == 0 || length >= sizeof caseFolder) return fail("cannot find this program", NULL);
    cutLastPart(caseFolder); /* host\ */
    cutLastPart(caseFolder);
    return 0;
}

/* The planted libraries' records: how many exist; removed when asked. */
static int plantedRecords(int remove) {
    static const char *const places[] = {"planted\\cwd", "planted\\path"};
    int found = 0;
    for (int p = 0; p < 2; ++p) {
        for (int l = 0; l < COUNT(kPlanted); ++l) {
            char name[64], path[MAX_PATH];
            snprintf(name, sizeof name, "%s.loaded", kPlanted[l]);
            inCase(path, sizeof path, places[p], name);
            if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) continue;
            ++found;
            if (remove) DeleteFileA(path);
            else fprintf(stderr, "dll_search_host: planted library loaded: %s\n", path);
        }
    }
    return found;
}

/* Works in planted\cwd with planted\path first on PATH. */
static int enterPlanted(void) {
    char folder[MAX_PATH];
    static char path[32768];
    plantedRecords(1);
    inCase(folder, sizeof folder, "planted\\cwd", "");
    if (!SetCurrentDirectoryA(folder)) return fail("cannot enter", folder);
    inCase(folder, sizeof folder, "planted\\path", "");
    const DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
    const int kept = length > 0 && length < sizeof path;
    char *newPath = malloc(strlen(folder) + 2 + (kept ? length : 0));
    if (!newPath) return fail("no memory", NULL);
    strcpy(newPath, folder);
    if (kept) {
        strcat(newPath, ";");
        strcat(newPath, path);
    }
    SetEnvironmentVariableA("PATH", newPath);
    free(newPath);
    return 0;
}

/* The folder a loaded module came from, with no closing backslash. */
static int loadedFrom(const char *name, char *folder, DWORD size) {
    HMODULE module = GetModuleHandleA(name);
    if (!module) return 0;
    const DWORD length = GetModuleFileNameA(module, folder, size);
    if (length == 0 || length >= size) return 0;
    cutLastPart(folder);
    return 1;
}

static void systemFolder(char *out, UINT size) {
    const UINT length = GetSystemDirectoryA(out, size);
    if (length == 0 || length >= size) out[0] = '\0';
    else if (out[length - 1] == '\\') out[length - 1] = '\0';
}

static int search(int argc, char **argv) {
    if (argc < 2) return fail("usage: STATUS [FROM]", NULL);
    const long wanted = strtol(argv[1], NULL, 10);
    char omraDll[MAX_PATH];
    inCase(omraDll, sizeof omraDll, "omra", "omra.dll");
    if (enterPlanted()) return 1;

    HMODULE omra = LoadLibraryA(omraDll);
    if (!omra) return fail("cannot load", omraDll);
    SearchBoard searchBoard = (SearchBoard)(void (*)(void))GetProcAddress(omra, "omraSearchBoard");
    if (!searchBoard) return fail("omra.dll has no omraSearchBoard", NULL);
    uint32_t fpga = 0, converter = 0;
    void *fifo = NULL;
    uint8_t deviceType = 0;
    const int32_t status = searchBoard(&fpga, &fifo, &converter, &deviceType);

    int failed = 0;
    if (status != wanted) {
        fprintf(stderr, "dll_search_host: search status %d, wanted %ld\n", (int)status, wanted);
        failed = 1;
    }
    if (argc > 2) {
        char want[MAX_PATH];
        if (strcmp(argv[2], "system") == 0) systemFolder(want, sizeof want);
        else inCase(want, sizeof want, argv[2], "");
        for (int l = 0; l < COUNT(kDeviceLibraries); ++l) {
            char from[MAX_PATH];
            if (!loadedFrom(kDeviceLibraries[l], from, sizeof from)) {
                fprintf(stderr, "dll_search_host: %s not loaded\n", kDeviceLibraries[l]);
                failed = 1;
            } else if (lstrcmpiA(from, want) != 0) {
                fprintf(stderr, "dll_search_host: %s loaded from %s, wanted %s\n",
                        kDeviceLibraries[l], from, want);
                failed = 1;
            }
        }
    }
    if (plantedRecords(0) > 0) failed = 1;
    printf("search status %d\n", (int)status);
    return failed;
}

static int plantedControl(void) {
    if (enterPlanted()) return 1;
    if (!LoadLibraryA("FTCSPI.dll"))
        return fail("the planted FTCSPI.dll does not load by its bare name", NULL);
    if (plantedRecords(1) == 0) return fail("the planted FTCSPI.dll left no record", NULL);
    return 0;
}

static void removeFromSystemFolder(const char *system) {
    for (int i = 0; i < COUNT(kStandIns); ++i) {
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", system, kStandIns[i]);
        DeleteFileA(path);
    }
}

static int inSystemFolder(int argc, char **argv) {
    char system[MAX_PATH];
    systemFolder(system, sizeof system);
    if (!system[0]) return fail("no system folder", NULL);
    removeFromSystemFolder(system);
    for (int i = 0; i < COUNT(kStandIns); ++i) {
        char from[MAX_PATH], to[MAX_PATH];
        inCase(from, sizeof from, "stand-ins", kStandIns[i]);
        snprintf(to, sizeof to, "%s\\%s", system, kStandIns[i]);
        if (!CopyFileA(from, to, FALSE)) {
            removeFromSystemFolder(system);
            return fail("cannot copy into the system folder", from);
        }
    }
    /* The child: this program with the remaining arguments. */
    char self[MAX_PATH], line[1024];
    GetModuleFileNameA(NULL, self, sizeof self);
    int used = snprintf(line, sizeof line, "\"%s\"", self);
    for (int i = 2; i < argc && used > 0 && (size_t)used < sizeof line; ++i)
        used += snprintf(line + used, sizeof line - used, " %s", argv[i]);
    STARTUPINFOA startup;
    PROCESS_INFORMATION child;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    DWORD code = 1;
    if (CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    } else {
        fail("cannot start the child", line);
    }
    removeFromSystemFolder(system);
    return (int)code;
}

int main(int argc, char **argv) {
    if (findCaseFolder()) return 1;
    if (argc > 1 && strcmp(argv[1], "--planted-control") == 0) return plantedControl();
    if (argc > 1 && strcmp(argv[1], "--in-system-folder") == 0) return inSystemFolder(argc, argv);
    return search(argc, argv);
}
