/* Reads each DLL's VERSIONINFO back through Windows' own functions (version.dll) and checks
 * it against the project's version and the file's name:
 *   version_info_check VERSION
 * Every DLL in the program's own folder (where the build puts every module) but the C++ runtime's
 * (lib*.dll) is checked, so that a module added later without a resource fails here. Exit 0 when
 * each one holds the version, else 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int check(const char* folder, const char* name, const char* version) {
    char path[MAX_PATH];
    char* info;
    DWORD handle = 0;
    DWORD size;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixed_size = 0;
    char* text = NULL;
    UINT text_size = 0;
    char expected[64];
    char got[64];
    int ok = 1;

    snprintf(path, sizeof path, "%s\\%s", folder, name);
    size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        printf("%s: no version resource\n", name);
        return 0;
    }
    info = (char*)malloc(size);
    if (info == NULL || !GetFileVersionInfoA(path, 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &fixed_size) || fixed_size < sizeof *fixed) {
        printf("%s: unreadable version resource\n", name);
        free(info);
        return 0;
    }
    snprintf(expected, sizeof expected, "%s.0", version);
    snprintf(got, sizeof got, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
             (unsigned long)LOWORD(fixed->dwFileVersionMS),
             (unsigned long)HIWORD(fixed->dwFileVersionLS),
             (unsigned long)LOWORD(fixed->dwFileVersionLS));
    if (strcmp(got, expected) != 0) {
        printf("%s: FILEVERSION %s, expected %s\n", name, got, expected);
        ok = 0;
    }
    if (!VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", (void**)&text,
                        &text_size) ||
        strcmp(text, version) != 0) {
        printf("%s: FileVersion \"%s\", expected \"%s\"\n", name, text ? text : "", version);
        ok = 0;
    }
    text = NULL;
    if (!VerQueryValueA(info, "\\StringFileInfo\\040904B0\\OriginalFilename", (void**)&text,
                        &text_size) ||
        _stricmp(text, name) != 0) {
        printf("%s: OriginalFilename \"%s\"\n", name, text ? text : "");
        ok = 0;
    }
    if (ok) {
        printf("%s: %s\n", name, version);
    }
    free(info);
    return ok;
}

int main(int argc, char** argv) {
    char folder[MAX_PATH];
    char pattern[MAX_PATH];
    char* slash;
    WIN32_FIND_DATAA found;
    HANDLE search;
    int checked = 0;
    int ok = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: version_info_check VERSION\n");
        return 2;
    }
    if (GetModuleFileNameA(NULL, folder, sizeof folder) == 0 ||
        (slash = strrchr(folder, '\\')) == NULL) {
        printf("cannot tell the program's folder\n");
        return 1;
    }
    *slash = '\0';
    snprintf(pattern, sizeof pattern, "%s\\*.dll", folder);
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        printf("no DLL in %s\n", folder);
        return 1;
    }
    do {
        if (_strnicmp(found.cFileName, "lib", 3) == 0) {
            continue; /* the compiler's C++ runtime, not ours to version */
        }
        ok &= check(folder, found.cFileName, argv[1]);
        ++checked;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    if (checked == 0) {
        printf("none of our DLLs in %s\n", folder);
        return 1;
    }
    return ok ? 0 : 1;
}
