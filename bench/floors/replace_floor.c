/* Floor of rebuilding every file of a folder tree: for each file named *.ogg
 * (any case), read it whole, write the bytes to "<name>~.tmp" with the same
 * permission bits and rename that over the file. One file at a time, nothing
 * is synced. The list of files is taken before the first one is replaced, so
 * a renamed file is never met twice.
 *
 * Usage: replace_floor FOLDER...   prints the number of files and bytes. */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static char **paths;
static size_t npaths, cap;

static int collect(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)st;
    (void)ftw;
    size_t n = strlen(path);
    if (type != FTW_F || n < 4 || strcasecmp(path + n - 4, ".ogg") != 0)
        return 0;
    if (npaths == cap) {
        cap = cap ? 2 * cap : 1024;
        paths = realloc(paths, cap * sizeof *paths);
        if (!paths)
            return 1;
    }
    paths[npaths] = strdup(path);
    return paths[npaths++] ? 0 : 1;
}

static int replace(const char *path, unsigned long *bytes)
{
    int in = open(path, O_RDONLY);
    struct stat st;
    if (in < 0)
        return -1;
    if (fstat(in, &st) != 0) {
        close(in);
        return -1;
    }
    char *data = malloc(st.st_size ? (size_t)st.st_size : 1);
    ssize_t got = 0;
    while (data && got < st.st_size) {
        ssize_t r = read(in, data + got, (size_t)(st.st_size - got));
        if (r <= 0)
            break;
        got += r;
    }
    close(in);
    if (!data || got != st.st_size) {
        free(data);
        return -1;
    }

    size_t n = strlen(path);
    char *tmp = malloc(n + 6);
    if (!tmp) {
        free(data);
        return -1;
    }
    memcpy(tmp, path, n);
    memcpy(tmp + n, "~.tmp", 6);
    unlink(tmp);
    int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    int ok = out >= 0 && write(out, data, (size_t)got) == got;
    if (out >= 0 && close(out) != 0)
        ok = 0;
    if (ok && rename(tmp, path) != 0)
        ok = 0;
    if (!ok)
        unlink(tmp);
    free(tmp);
    free(data);
    *bytes += (unsigned long)got;
    return ok ? 0 : -1;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (nftw(argv[i], collect, 32, FTW_PHYS) != 0) {
            perror(argv[i]);
            return 1;
        }
    unsigned long bytes = 0;
    int status = 0;
    for (size_t i = 0; i < npaths; i++)
        if (replace(paths[i], &bytes) != 0) {
            perror(paths[i]);
            status = 1;
        }
    printf("%zu files, %lu bytes\n", npaths, bytes);
    return status;
}
